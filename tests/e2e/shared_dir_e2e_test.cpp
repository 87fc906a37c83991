// The built door on one ad directory shared the ways sysops share it: two Unix users of one
// group, and two boards whose brtr.dat links to one ad file, with bulletins linked into the
// BBS's text folder.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/binary_for_anyone.h"
#include "support/door_e2e.h"
#include "support/file_conditions.h"

namespace brtr::test {
namespace {

namespace fs = std::filesystem;

constexpr gid_t kGroupOfB = 42002;

// The categories of an ad file's records, without their trailing blanks.
std::vector<std::string> Categories(const fs::path& ad_file) {
  const std::string ads = ReadFile(ad_file);
  EXPECT_EQ(ads.size() % kRecordSize, 0u) << ad_file;
  std::vector<std::string> categories;
  for (std::size_t at = 0; at + kRecordSize <= ads.size(); at += kRecordSize) {
    std::string category = ads.substr(at + 40, 70);
    category.erase(category.find_last_not_of(' ') + 1);
    categories.push_back(category);
  }
  return categories;
}

// What a visit is to do at the menu.
struct Step {
  enum { kPost, kRemove } what;
  std::string category;
};

// One caller's visit on the stdio line of a door started in `dir` with `config`: the steps,
// then the quit. Returns what went wrong, or nothing.
std::string CallerVisit(ProcessOptions options, const std::string& dir, const std::string& config,
                        const std::vector<Step>& steps) {
  options.argv = {BinaryForAnyone(BARTERAMA_BINARY), config};
  options.work_dir = dir;
  options.caller = CallerLine::kStdio;
  PtyProcess door(options);
  const auto trouble = [&](const std::string& what) {
    return config + ": " + what + "; unread output:\n" + std::string(door.Unread(Stream::kCaller)) +
           "\nerrors:\n" + door.Output(Stream::kErrors) + "\ndoor.ERR: " + ReadFile(fs::path(dir) / "door.ERR");
  };
  if (!door.WaitFor(Stream::kCaller, " to continue <--")) return trouble("no title");
  door.WriteCaller("\r");
  if (!door.WaitFor(Stream::kCaller, "Enter Choice >>>")) return trouble("no menu");
  for (const Step& step : steps) {
    if (step.what == Step::kPost) {
      door.WriteCaller("A\r" + step.category + "\rfirst line\r-DONE\rY\r");
      if (!door.WaitFor(Stream::kCaller, "Enter Choice >>>")) return trouble("no menu after posting");
      continue;
    }
    door.WriteCaller("R\r");
    const std::optional<std::string> listing = door.ReadUntil(Stream::kCaller, " to continue <--");
    if (!listing) return trouble("no listing of our ads");
    const std::string wanted = " - " + Pad(step.category, 70) + "\r";
    const std::size_t at = listing->find(wanted);
    if (at == std::string::npos) return trouble(step.category + " not listed:\n" + *listing);
    const std::string number = ListedNumber(*listing, at);
    door.WriteCaller("\r");
    if (!door.WaitFor(Stream::kCaller, "Enter ad to remove: ")) return trouble("no number question");
    door.WriteCaller(number + "\r");
    if (!door.WaitFor(Stream::kCaller, "Do you wish to delete this ad? (y/N): ")) return trouble("ad not shown");
    door.WriteCaller("Y\r");
    if (!door.WaitFor(Stream::kCaller, "Enter Choice >>>")) return trouble("no menu after the removal");
  }
  const std::string quit = QuitToBbs(door);
  return quit.empty() ? quit : trouble(quit);
}

// A configuration and drop file for a caller without colour.
void WriteNode(const fs::path& dir, const std::string& node, const std::string& caller,
               const std::string& bulletin, const std::string& ansi_bulletin) {
  WriteFile(dir / (node + ".cfg"),
            ConfigText("Test BBS", node + ".sys", "DOOR.SYS", "NO", bulletin, ansi_bulletin));
  WriteFile(dir / (node + ".sys"), RemoteDoorSys(caller, "45", "NG"));
}

TEST(SharedDirE2e, TwoUsersOfOneGroupShareTheAdDirectory) {
  if (!CanBecomeOtherUsers()) GTEST_SKIP() << "needs root, to run the door as two other users";
  TempDir base;
  ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
  // The sysop's set-up: a directory of the BBS users' group, setgid so its files stay in it.
  const fs::path dir = fs::path(base.path()) / "doors";
  fs::create_directory(dir);
  ASSERT_EQ(::chown(dir.c_str(), 0, kSharedGroup), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 02775), 0);
  WriteNode(dir, "node1", "Ann Able", "bulletin.txt", "bulletin.ans");
  WriteNode(dir, "node2", "Bob Baker", "bulletin.txt", "bulletin.ans");

  ProcessOptions as_a;
  as_a.uid = static_cast<int>(kUserA);
  as_a.gid = static_cast<int>(kGroupOfA);
  as_a.groups = {kGroupOfA, kSharedGroup};
  as_a.umask = 002;
  ProcessOptions as_b = as_a;
  as_b.uid = static_cast<int>(kUserB);
  as_b.gid = static_cast<int>(kGroupOfB);
  as_b.groups = {kGroupOfB, kSharedGroup};

  // A creates every file; B then rewrites, appends to and backs up A's files; A changes B's.
  EXPECT_EQ(CallerVisit(as_a, dir, "node1.cfg", {{Step::kPost, "Ann's bicycle"}, {Step::kPost, "Ann's lamp"}}), "");
  EXPECT_EQ(CallerVisit(as_b, dir, "node2.cfg", {{Step::kPost, "Bob's table"}, {Step::kPost, "Bob's chair"},
                                                 {Step::kRemove, "Bob's chair"}}),
            "");
  EXPECT_EQ(CallerVisit(as_a, dir, "node1.cfg", {{Step::kRemove, "Ann's lamp"}}), "");
  EXPECT_FALSE(fs::exists(dir / "door.ERR")) << ReadFile(dir / "door.ERR");

  EXPECT_EQ(Categories(dir / "brtr.dat"), (std::vector<std::string>{"Ann's bicycle", "Bob's table"}));
  EXPECT_EQ(Categories(dir / "brtrbak.dat"),
            (std::vector<std::string>{"Ann's bicycle", "Ann's lamp", "Bob's table"}));
  EXPECT_NE(ReadFile(dir / "bulletin.txt").find("CATEGORY: " + Pad("Bob's table", 70)), std::string::npos);
  for (const char* name : {"brtr.dat", "brtr.lck", "brtrbak.dat", "bulletin.txt", "bulletin.ans"}) {
    SCOPED_TRACE(name);
    const Ownership file = OwnershipOf((dir / name).string());
    EXPECT_EQ(file.gid, kSharedGroup);
    EXPECT_EQ(file.mode, 0664u);
  }
  EXPECT_FALSE(fs::exists(dir / "brtrtemp.dat"));
}

TEST(SharedDirE2e, TwoBoardsShareOneAdFileThroughLinksAndEachBbsShowsItsOwnBulletins) {
  TempDir base;
  const fs::path root = base.path();
  for (const char* sub : {"shared", "board1", "board2", "bbs1/text", "bbs2/text"}) fs::create_directories(root / sub);
  // Each board's door directory links its brtr.dat to the shared ad file (which does not exist
  // yet), and its bulletins to files of its BBS's text folder.
  fs::create_symlink("../shared/brtr.dat", root / "board1/brtr.dat");
  fs::create_symlink(root / "shared/brtr.dat", root / "board2/brtr.dat");
  for (const char* board : {"1", "2"}) {
    const fs::path dir = root / (std::string("board") + board);
    const fs::path text = root / (std::string("bbs") + board) / "text";
    WriteFile(text / "ads.txt", "the BBS's old text");
    WriteFile(text / "ads.ans", "the BBS's old text");
    fs::create_symlink(text / "ads.txt", dir / "bulletin.txt");
    fs::create_symlink(text / "ads.ans", dir / "bulletin.ans");
    WriteNode(dir, "node", std::string("Caller ") + board, "bulletin.txt", "bulletin.ans");
  }

  EXPECT_EQ(CallerVisit({}, (root / "board1").string(), "node.cfg", {{Step::kPost, "From board one"}}), "");
  EXPECT_EQ(CallerVisit({}, (root / "board2").string(), "node.cfg", {{Step::kPost, "From board two"}}), "");
  EXPECT_EQ(CallerVisit({}, (root / "board1").string(), "node.cfg", {{Step::kRemove, "From board one"}}), "");

  EXPECT_EQ(Categories(root / "shared/brtr.dat"), std::vector<std::string>{"From board two"});
  EXPECT_EQ(Categories(root / "shared/brtrbak.dat"),
            (std::vector<std::string>{"From board one", "From board two"}));
  EXPECT_TRUE(fs::exists(root / "shared/brtr.lck")) << "both boards lock the one lock file";
  for (const char* board : {"board1", "board2"}) {
    SCOPED_TRACE(board);
    for (const char* name : {"brtr.dat", "bulletin.txt", "bulletin.ans"})
      EXPECT_TRUE(fs::is_symlink(root / board / name)) << name << " is a link still";
    for (const char* name : {"brtr.lck", "brtrtemp.dat", "brtrbak.dat", "door.ERR"})
      EXPECT_FALSE(fs::exists(root / board / name)) << name;
  }
  // Each BBS shows what its board's last quit wrote: board 1 quit last, after its removal.
  const std::string two = "CATEGORY: " + Pad("From board two", 70);
  const std::string one = "CATEGORY: " + Pad("From board one", 70);
  const std::string bbs1 = ReadFile(root / "bbs1/text/ads.txt");
  const std::string bbs2 = ReadFile(root / "bbs2/text/ads.txt");
  EXPECT_NE(bbs1.find(two), std::string::npos);
  EXPECT_EQ(bbs1.find(one), std::string::npos);
  EXPECT_NE(bbs2.find(two), std::string::npos);
  EXPECT_NE(bbs2.find(one), std::string::npos) << "board 2 saw board 1's ad";
  EXPECT_NE(ReadFile(root / "bbs2/text/ads.ans").find("\x1b[1;31mCATEGORY: \x1b[1;37m" + Pad("From board one", 70)),
            std::string::npos);
}

}  // namespace
}  // namespace brtr::test
