// The GoogleTest fixture of the FTN end-to-end tests: a three-board net started for each test,
// skipped where binkd or crashmail is not installed, and stopped with nothing of it left
// running, whether the test passed or not.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/ftn_net.h"
#include "support/visit.h"

namespace brtr::test {

class FtnNetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = MissingFtnPrograms();
    if (!missing.empty()) {
      GTEST_SKIP() << "needs binkd and crashmail (Debian packages binkd, crashmail); not installed: " << missing;
    }
    net_ = std::make_unique<FtnNet>(root_.path());
    const std::string started = net_->Start();
    ASSERT_EQ(started, "");
  }

  void TearDown() override {
    if (!net_) return;
    EXPECT_EQ(net_->Stop(), "");
    // Nothing started in the net's directory runs any more: no server, no poll, no tosser.
    EXPECT_EQ(StillRunning(), "");
    net_.reset();
  }

  // The processes (pid and command line) whose command line names the net's directory.
  std::string StillRunning() const {
    ProcessOptions options;
    options.argv = {"/usr/bin/pgrep", "-a", "-f", root_.path()};
    options.caller = CallerLine::kStdio;
    PtyProcess pgrep(options);
    pgrep.WaitExit();
    return pgrep.Output(Stream::kCaller);
  }

  FtnNet& net() { return *net_; }

  TempDir root_;
  std::unique_ptr<FtnNet> net_;
};

}  // namespace brtr::test
