#include "platform/files.h"

#include <sys/stat.h>

#include <cerrno>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/failure.h"
#include "support/visit.h"

namespace brtr::test {
namespace {

int FailureOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const DoorFailure& failed) {
    return failed.number;
  }
  return 0;
}

TEST(Files, TextLinesEndWithCrLfOrLfAndALastLineNeedsNoEnd) {
  Visit v;
  v.WriteFile("t", "one\r\ntwo\nthree\r\n\r\nlast");
  const WorkDir dir(v.dir_.path());
  EXPECT_EQ(ReadTextLines(dir, "t"), (std::vector<std::string>{"one", "two", "three", "", "last"}));
  v.WriteFile("empty", "");
  EXPECT_TRUE(ReadTextLines(dir, "empty").empty());
}

TEST(Files, FailuresCarryTheirNumbers) {
  Visit v;
  const WorkDir dir(v.dir_.path());
  v.WriteFile("locked", "x");
  ::chmod(v.Path("locked").c_str(), 0);
  ::mkdir(v.Path("sub").c_str(), 0755);
  struct Case {
    const char* name;
    std::function<void()> step;
    int number;
  };
  const Case cases[] = {
      {"missing file", [&] { File(dir, "nothing", File::Mode::kRead); }, 53},
      {"empty name", [&] { File(dir, "", File::Mode::kRead); }, 64},
      {"missing directory", [&] { File(dir, "no/such/file", File::Mode::kTruncate); }, 53},
      {"a file used as a directory", [&] { File(dir, "locked/x", File::Mode::kTruncate); }, 76},
      {"writing into a directory", [&] { File(dir, "sub", File::Mode::kTruncate); }, 75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FailureOf(c.step), c.number);
  }
  if (::geteuid() != 0) {  // root reads every file
    EXPECT_EQ(FailureOf([&] { File(dir, "locked", File::Mode::kRead); }), 70);
  }
  EXPECT_EQ(FailureFromErrno(EACCES), 70);
  EXPECT_EQ(FailureFromErrno(ENOSPC), 61);
  EXPECT_EQ(FailureFromErrno(EIO), 57);
}

TEST(Files, ReplaceFileLeavesOnlyTheNewContents) {
  Visit v;
  const WorkDir dir(v.dir_.path());
  v.WriteFile("bulletin", "old contents that are longer");
  ReplaceFile(dir, "bulletin", "new");
  EXPECT_EQ(v.ReadFile("bulletin"), "new");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(v.dir_.path())) ++entries;
  EXPECT_EQ(entries, 1) << "no work file left behind";
}

TEST(Files, CopyAndRename) {
  Visit v;
  const WorkDir dir(v.dir_.path());
  v.WriteFile("a", std::string("bytes\0\xff", 7));
  v.WriteFile("b", "older and longer");
  CopyFile(dir, "a", "b");
  EXPECT_EQ(v.ReadFile("b"), std::string("bytes\0\xff", 7));
  RenameFile(dir, "b", "c");
  EXPECT_FALSE(v.FileExists("b"));
  EXPECT_EQ(v.ReadFile("c").size(), 7u);
}

}  // namespace
}  // namespace brtr::test
