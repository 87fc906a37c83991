// Kill trials on the built door: nodes posting ads as fast as their callers type, signals of
// every kind at random moments, and every confirmed ad counted in brtr.dat afterwards.
//
// BRTR_KILL_TRIALS (default 10), BRTR_KILL_NODES (3), BRTR_KILL_VISITS (visits per node and
// trial, 3), BRTR_KILL_POSTS (most posts per visit, 25) and BRTR_KILL_SEED (drawn when not
// given, and printed) make a run longer or repeat one.
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/kill_trial.h"
#include "support/visit.h"

namespace brtr::test {
namespace {

long long EnvNumber(const char* name, long long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoll(text, nullptr, 10);
}

// Hands out every signal in turn, each round in a new order, so a run of enough cut visits
// sends each kind at least once; the ones a BBS or a system really sends (SIGTERM, SIGHUP,
// SIGINT, SIGKILL) come eight times a round.
class SignalDeck {
 public:
  explicit SignalDeck(std::uint64_t seed) : rng_(seed) {}
  TrialSignal Next() {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (deck_.empty()) {
      for (const TrialSignal& sig : TrialSignals()) {
        const bool common = sig.number == SIGTERM || sig.number == SIGHUP || sig.number == SIGINT || sig.number == SIGKILL;
        deck_.insert(deck_.end(), common ? 8 : 1, sig);
      }
      std::shuffle(deck_.begin(), deck_.end(), rng_);
    }
    const TrialSignal next = deck_.back();
    deck_.pop_back();
    return next;
  }

 private:
  std::mutex mutex_;
  std::mt19937_64 rng_;
  std::vector<TrialSignal> deck_;
};

TEST(KillTrialE2e, NodesPostingWhileSignalledAtRandomLoseNoConfirmedAd) {
  const long long trials = EnvNumber("BRTR_KILL_TRIALS", 10);
  const int nodes = static_cast<int>(EnvNumber("BRTR_KILL_NODES", 3));
  const int visits = static_cast<int>(EnvNumber("BRTR_KILL_VISITS", 3));
  const int posts = static_cast<int>(EnvNumber("BRTR_KILL_POSTS", 25));
  const auto seed = static_cast<std::uint64_t>(EnvNumber("BRTR_KILL_SEED", static_cast<long long>(std::random_device{}())));
  std::cout << "kill trials: " << trials << " trials, " << nodes << " nodes, " << visits << " visits per node, up to "
            << posts << " posts per visit, seed " << seed << "\n";
  RecordProperty("seed", std::to_string(seed));
  SignalDeck deck(seed);
  TrialFigures all;
  for (long long trial = 1; trial <= trials; ++trial) {
    TempDir dir;
    TrialPlan plan;
    plan.binary = BARTERAMA_BINARY;
    plan.dir = dir.path();
    plan.label = "t" + std::to_string(trial);
    plan.nodes = nodes;
    plan.visits_per_node = visits;
    plan.most_posts_per_visit = posts;
    plan.seed = seed + static_cast<std::uint64_t>(trial);
    plan.next_signal = [&deck] { return deck.Next(); };
    const TrialFigures figures = RunTrial(plan);
    all += figures;
    for (const std::string& problem : figures.problems) ADD_FAILURE() << "trial " << trial << ": " << problem;
    if (HasFailure()) break;
  }
  std::cout << all.Summary() << "\n";
  RecordProperty("figures", all.Summary());
  EXPECT_EQ(all.lost, 0);
  EXPECT_EQ(all.duplicated, 0);
  EXPECT_EQ(all.torn, 0);
  EXPECT_GT(all.confirmed, 0);
}

}  // namespace
}  // namespace brtr::test
