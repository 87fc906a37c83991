// Tests of the file helpers: failure numbers, line ends, locks and safe rewrites.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/failure.h"
#include "support/failure_of.h"
#include "support/file_conditions.h"
#include "support/visit.h"

namespace brtr::test {
namespace {

// The second argument is a cap on the number of lines, not a demand: asking for 100 of five lines
// gives the five, asking for 2 gives the first two. The "\r\n\r\n" in the middle is an empty line
// and has to come out as "".
TEST(Files, TextLinesEndWithCrLfOrLfAndALastLineNeedsNoEnd) {
  Visit v;
  v.WriteFile("t", "one\r\ntwo\nthree\r\n\r\nlast");
  const WorkDir dir(v.dir_.path());
  EXPECT_EQ(ReadTextLines(dir, "t", 100), (std::vector<std::string>{"one", "two", "three", "", "last"}));
  EXPECT_EQ(ReadTextLines(dir, "t", 2), (std::vector<std::string>{"one", "two"}));
  v.WriteFile("ended", "a\r\nb\r\n");
  // A line end closes its line and opens no further one, so "a\r\nb\r\n" is two lines and not a
  // third empty one. By the same rule an empty file has no lines at all.
  EXPECT_EQ(ReadTextLines(dir, "ended", 100), (std::vector<std::string>{"a", "b"}));
  v.WriteFile("empty", "");
  EXPECT_TRUE(ReadTextLines(dir, "empty", 100).empty());
}

// Bytes this process has read from files so far.
long long BytesRead() {
  // The file holds lines of the form "key: value". Reading with >> splits at the space, so the
  // colon stays in the key and has to be part of the comparison. rchar counts what read calls
  // returned, even when it came from the page cache, so the measure does not depend on what the
  // disk did.
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

TEST(Files, OnlyTheLinesAskedForAreReadHoweverLargeTheFile) {
  Visit v;
  // The truncate below extends the file with zero bytes, which hold no line end. A reader that
  // looked for a fourth line, or loaded the file first, would go through all of the 100 MB.
  v.WriteFile("big.cfg", CrLfLines({"1", "2", "3"}));
  // 100 MB after the lines the door uses.
  ASSERT_EQ(::truncate(v.Path("big.cfg").c_str(), 100 << 20), 0);
  const WorkDir dir(v.dir_.path());
  const long long before = BytesRead();
  EXPECT_EQ(ReadTextLines(dir, "big.cfg", 3), (std::vector<std::string>{"1", "2", "3"}));
  // The difference also includes the small read of /proc/self/io made by the first BytesRead. The
  // limit of 1,048,576 bytes leaves room for that and for a read buffer, yet is only a hundredth
  // of the file.
  EXPECT_LT(BytesRead() - before, 1 << 20);
}

TEST(Files, AnInputFileThatIsNoRegularFileIsABadFileNameAndNeverBlocks) {
  Visit v;
  ASSERT_EQ(::mkfifo(v.Path("fifo").c_str(), 0600), 0);  // nobody will ever write to it
  ASSERT_EQ(::mkdir(v.Path("dir").c_str(), 0755), 0);
  const WorkDir dir(v.dir_.path());
  // A plain open of a FIFO for reading waits until somebody opens it for writing, so a mistake
  // there would show as a test that hangs. All three paths are absolute although they are given
  // together with a directory.
  for (const std::string& path : {v.Path("fifo"), v.Path("dir"), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(FailureOf([&] { ReadTextLines(dir, path, 8); }), failure::kBadFileName);
    EXPECT_EQ(FailureOf([&] { File(dir, path, File::Mode::kReadInput); }), failure::kBadFileName);
  }
}

// The numbers are compared as they are, not through the names in failure, so a changed constant
// shows here too.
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
  // The kernel reports an empty name and a missing file with the same errno, ENOENT, yet they are
  // expected as 64 and 53, so the empty name has to be told apart. "locked/x" needs "locked" to be
  // a regular file, and "sub" has to exist as a directory, which is why both are made first.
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
  // A full disk and an I/O error are hard to bring about with a real file, so their numbers are
  // checked on the translation from errno itself.
  EXPECT_EQ(FailureFromErrno(EACCES), 70);
  EXPECT_EQ(FailureFromErrno(ENOSPC), 61);
  EXPECT_EQ(FailureFromErrno(EIO), 57);
}

// A name in use is an ordinary answer, false, after which a caller can try the next name. A
// missing source is a failure and is thrown.
TEST(Files, AMoveToANewNameNeverTakesOneInUse) {
  Visit v;
  const WorkDir dir(v.dir_.path());
  v.WriteFile("work", "message");
  v.WriteFile("2.msg", "the tosser's");
  // The link leads to nothing, so a check that follows links would take 3.msg for a free name.
  std::filesystem::create_symlink("nowhere", v.Path("3.msg"));
  EXPECT_FALSE(MoveToNewName(dir, "work", "2.msg"));
  EXPECT_FALSE(MoveToNewName(dir, "work", "3.msg")) << "a link takes the name too";
  // A refused move has to leave both files alone: the one that holds the name and the one that was
  // to be moved.
  EXPECT_EQ(v.ReadFile("2.msg"), "the tosser's");
  EXPECT_EQ(v.ReadFile("work"), "message");
  EXPECT_TRUE(MoveToNewName(dir, "work", "4.msg"));
  EXPECT_EQ(v.ReadFile("4.msg"), "message");
  EXPECT_FALSE(v.FileExists("work")) << "moved, not copied";
  // This relies on the successful move above, after which "work" no longer exists. 5.msg is free,
  // so the missing source is the only reason to fail.
  EXPECT_EQ(FailureOf([&] { MoveToNewName(dir, "work", "5.msg"); }), failure::kFileNotFound);
}

TEST(ReplacementFile, LeavesOnlyTheNewContents) {
  Visit v;
  const WorkDir dir(v.dir_.path());
  // The old contents are longer than the new ones, so a tail of them would show if they were
  // written over and not replaced.
  v.WriteFile("bulletin", "old contents that are longer");
  ReplacementFile file(dir, "bulletin", "bulletin.work");
  file.Append("new");
  file.Commit();
  EXPECT_EQ(v.ReadFile("bulletin"), "new");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(v.dir_.path())) ++entries;
  EXPECT_EQ(entries, 1) << "no work file left behind";
}

TEST(ReplacementFile, SmallAndLargePiecesComeOutInTheOrderTheyWereGiven) {
  // Pieces of 64 KB and more go out as they are, small ones are gathered first.
  const std::string large_a(100 * 1024, 'A'), large_b(64 * 1024, 'B'), large_c(300 * 1024, 'C');
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
  };
  // The sizes lie around the 64 KB limit. In the third case 60 KB and 6 KB are both small but make
  // 66 KB together, more than is gathered at once, and large_b is exactly 64 KB. Small bytes still
  // held when a large piece arrives have to go out before it, or "x" would land behind the A's.
  const Case cases[] = {
      {"large ones only", {large_a, large_b}},
      {"a small one before a large one", {"x", large_a, "y"}},
      {"small ones up to the gathering size, then a large one",
       {std::string(60 * 1024, 's'), std::string(6 * 1024, 't'), large_b, "z", large_c}},
      {"an empty piece between", {large_a, "", large_c, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Visit v;
    const WorkDir dir(v.dir_.path());
    ReplacementFile file(dir, "ads", "ads.work");
    std::string expected;
    for (const auto& piece : c.pieces) {
      file.Append(piece);
      expected += piece;
    }
    file.Commit();
    // Compared inside EXPECT_TRUE so that a failure prints a size and not hundreds of kilobytes of
    // text.
    EXPECT_TRUE(v.ReadFile("ads") == expected) << v.ReadFile("ads").size() << " bytes";
  }
}

TEST(Files, AReadIntoTheCallersBufferIsShortOnlyAtTheEnd) {
  Visit v;
  // The length 2 is given because a string made from the literal alone would end at its zero byte.
  // The whole is 5000 + 2 + 3000 = 8002 bytes.
  const std::string bytes = std::string(5000, 'a') + std::string("\0\xff", 2) + std::string(3000, 'b');
  v.WriteFile("f", bytes);
  const WorkDir dir(v.dir_.path());
  const File file(dir, "f", File::Mode::kRead);
  std::string buffer(4096, '?');
  struct Case {
    std::uint64_t offset;
    std::size_t length;
    std::size_t got;
  };
  // From offset 4990 only 8002 - 4990 = 3012 of the 4096 bytes are left. A read at the end, at
  // 8002, or past it, at 9000, gets 0 bytes and is no failure.
  const Case cases[] = {{0, 4096, 4096}, {4990, 4096, 3012}, {8002, 10, 0}, {9000, 10, 0}, {100, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    ASSERT_EQ(file.ReadAt(c.offset, buffer.data(), c.length), c.got);
    // The offset is cut to the size of the text because substr throws for a start past the end, as
    // 9000 would be. Only the first c.got bytes of the buffer are compared, since the rest may
    // still hold an earlier case's bytes.
    EXPECT_EQ(buffer.substr(0, c.got), bytes.substr(std::min<std::size_t>(c.offset, bytes.size()), c.got));
  }
}

TEST(Files, NewFilesGetTheModeTheUmaskLeaves) {
  struct Case {
    const char* what;
    std::function<void(const WorkDir&, const std::string&)> make;
  };
  const Case cases[] = {
      {"read and write", [](const WorkDir& d, const std::string& n) { File(d, n, File::Mode::kReadWrite); }},
      {"truncate", [](const WorkDir& d, const std::string& n) { File(d, n, File::Mode::kTruncate); }},
      {"append", [](const WorkDir& d, const std::string& n) { File(d, n, File::Mode::kAppend); }},
      {"write in place", [](const WorkDir& d, const std::string& n) { RewrittenFile(d, n).Write("x"); }},
      {"lock file", [](const WorkDir& d, const std::string& n) { FileLock(d, n); }},
      {"replacement of no file",
       [](const WorkDir& d, const std::string& n) {
         ReplacementFile file(d, n, "work");
         file.Commit();
       }},
  };
  // The files are asked for with 0666 and the umask takes its bits away: 002 leaves 0664, 022
  // leaves 0644 and 077 leaves 0600.
  for (const mode_t mask : {mode_t{002}, mode_t{022}, mode_t{077}}) {
    Visit v;
    v.WriteFile("source", "x");
    const WorkDir dir(v.dir_.path());
    const ScopedUmask umask(mask);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", umask " + std::to_string(mask));
      // Each way of creating gets a name of its own, because a file that already exists keeps its
      // mode and would prove nothing about creation.
      const std::string name = std::string("new ") + c.what;
      c.make(dir, name);
      EXPECT_EQ(OwnershipOf(v.Path(name)).mode, 0666 & ~mask);
    }
  }
}

TEST(ReplacementFile, TheNewFileKeepsTheOldOnesModeAndGroupAndForRootItsOwner) {
  // A group of the old file that the work file would not get by itself.
  gid_t group = kSharedGroup;
  // Without root a file can be given only to a group the process is in. A supplementary group is
  // looked for because a new file would usually get the effective one anyway. If there is no
  // other, or getgroups fails and returns -1, the loop finds nothing and the effective group
  // stays.
  if (!CanBecomeOtherUsers()) {
    gid_t groups[64];
    const int n = ::getgroups(64, groups);
    group = ::getegid();
    for (int i = 0; i < n; ++i)
      if (groups[i] != ::getegid()) group = groups[i];
  }
  for (const mode_t mode : {mode_t{0664}, mode_t{0640}, mode_t{0604}, mode_t{02660}}) {
    SCOPED_TRACE(mode);
    Visit v;
    const WorkDir dir(v.dir_.path());
    v.WriteFile("ads", "old");
    const uid_t owner = CanBecomeOtherUsers() ? kUserA : ::geteuid();
    ASSERT_EQ(::chown(v.Path("ads").c_str(), owner, group), 0);
    // The mode is set after the owner because chown can clear the set-group-ID bit, which the case
    // 02660 needs.
    ASSERT_EQ(::chmod(v.Path("ads").c_str(), mode), 0);
    const ScopedUmask umask(077);  // a new file would be 0600
    ReplacementFile file(dir, "ads", "ads.work");
    file.Append("new");
    file.Commit();
    EXPECT_EQ(v.ReadFile("ads"), "new");
    const Ownership now = OwnershipOf(v.Path("ads"));
    EXPECT_EQ(now.mode, mode);
    EXPECT_EQ(now.gid, group);
    EXPECT_EQ(now.uid, owner);
  }
}

TEST(ReplacementFile, AGroupThatCannotBeKeptGetsNoMoreThanEverybody) {
  if (!CanBecomeOtherUsers()) GTEST_SKIP() << "needs root, to make a file of a group its owner is not in";
  struct Case {
    mode_t old_mode;
    mode_t new_mode;
  };
  // The new file's group was among "everybody else" for the old file, so it gets exactly the
  // rights those had. 0664 becomes 0644, since others could only read; 0660 becomes 0600. It can
  // also gain a right: with 0604 others could read, so the group now can too, which makes 0644.
  const Case cases[] = {{0664, 0644}, {0660, 0600}, {0640, 0600}, {0666, 0666}, {0604, 0644}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.old_mode);
    TempDir dir;
    // User A needs to own the directory to create the work file in it and to rename it over "ads".
    ASSERT_EQ(::chown(dir.path().c_str(), kUserA, kGroupOfA), 0);
    const std::string ads = dir.path() + "/ads";
    {
      std::ofstream out(ads);
      out << "old";
    }
    ASSERT_EQ(::chown(ads.c_str(), kUserA, kSharedGroup), 0);
    ASSERT_EQ(::chmod(ads.c_str(), c.old_mode), 0);
    // User A is not in the old file's group, so the new file stays in A's own group.
    const int result = RunAsUser(kUserA, kGroupOfA, {kGroupOfA}, [&] {
      // With no umask bits at work, the mode seen at the end comes from what ReplacementFile
      // chose.
      const ScopedUmask umask(0);
      return FailureOf([&] {
        const WorkDir wd(dir.path());
        ReplacementFile file(wd, "ads", "ads.work");
        file.Append("new");
        file.Commit();
      });
    });
    EXPECT_EQ(result, 0) << "a group that cannot be kept is no failure";
    const Ownership now = OwnershipOf(ads);
    EXPECT_EQ(now.uid, kUserA);
    EXPECT_EQ(now.gid, kGroupOfA);
    EXPECT_EQ(now.mode, c.new_mode);
  }
}

TEST(ReplacementFile, AWorkFileFoundAtTheStartIsALeftoverAndALinkThereIsNeverFollowed) {
  struct Case {
    const char* what;
    std::function<void(Visit&)> plant;
  };
  // The stale bytes are more than the three of "new", so a leftover that is reused without being
  // emptied would show. With a link, writing through it would change "victim" or create
  // "made-through-a-link", and both are looked at afterwards.
  const Case cases[] = {
      {"a leftover of a door that was killed",
       [](Visit& v) { v.WriteFile("ads.work", "stale bytes, more of them than the new file has"); }},
      {"a link to another file", [](Visit& v) { ::symlink("victim", v.Path("ads.work").c_str()); }},
      {"a link to no file", [](Visit& v) { ::symlink("made-through-a-link", v.Path("ads.work").c_str()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Visit v;
    const WorkDir dir(v.dir_.path());
    v.WriteFile("ads", "old");
    v.WriteFile("victim", "the victim's own bytes");
    c.plant(v);
    ReplacementFile file(dir, "ads", "ads.work");
    file.Append("new");
    file.Commit();
    EXPECT_EQ(v.ReadFile("ads"), "new");
    EXPECT_EQ(v.ReadFile("victim"), "the victim's own bytes");
    EXPECT_FALSE(v.FileExists("made-through-a-link"));
    // lstat looks at the name itself. stat would follow a link that leads nowhere and report it as
    // gone while it is still there.
    struct stat st {};
    EXPECT_NE(::lstat(v.Path("ads.work").c_str(), &st), 0) << "the work file is gone";
  }
}

TEST(Files, TheLockFileIsNeverOpenedThroughALinkNorWaitsForAFifo) {
  struct Case {
    const char* what;
    std::function<void(Visit&)> plant;
    int failure;
  };
  // The link here belongs to the door's own user and leads to an ordinary file, and is refused all
  // the same: a lock file is not looked up through links, unlike the paths given to FollowLinks.
  const Case cases[] = {
      {"a link", [](Visit& v) { ::symlink("victim", v.Path("planted").c_str()); }, 75},
      {"a FIFO nobody opens", [](Visit& v) { ASSERT_EQ(::mkfifo(v.Path("planted").c_str(), 0666), 0); }, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Visit v;
    const WorkDir dir(v.dir_.path());
    v.WriteFile("victim", "the victim's own bytes");
    c.plant(v);
    EXPECT_EQ(FailureOf([&] { FileLock(dir, "planted"); }), c.failure);
    EXPECT_EQ(v.ReadFile("victim"), "the victim's own bytes");
  }
}

// The directory and name a site stands for, as one inode and a name.
std::pair<ino_t, std::string> SiteOf(const FileSite& site) {
  struct stat st {};
  // The directory is compared by inode because FollowLinks hands back an open directory and not a
  // path. However many links and ".." led there, the same directory gives the same number.
  EXPECT_EQ(::fstat(site.dir.fd(), &st), 0);
  return {st.st_ino, site.name};
}

// stat follows links, so this is the inode of the file or directory at the end of the path, not
// that of a link.
ino_t InodeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

TEST(FollowLinks, LeadsToTheFileItselfThroughEveryLinkOrToWhereItWouldBeCreated) {
  Visit v;
  std::filesystem::create_directories(v.Path("board/sub"));
  std::filesystem::create_directories(v.Path("shared"));
  v.WriteFile("shared/ads", "ads");
  v.WriteFile("board/plain", "plain");
  ::symlink("../shared/ads", v.Path("board/relative").c_str());
  ::symlink(v.Path("shared/ads").c_str(), v.Path("board/absolute").c_str());
  ::symlink("relative", v.Path("board/chain").c_str());
  ::symlink("../../board/chain", v.Path("board/sub/deeper").c_str());
  ::symlink("../shared/not-yet", v.Path("board/dangling").c_str());
  struct Case {
    const char* path;  // from the board's directory
    const char* dir;   // where it leads, from the visit's directory
    const char* name;
  };
  // Each link is read from the directory it lies in, not from the one the search began in.
  // "sub/deeper" holds "../../board/chain", which from board/sub is board/chain; that leads to
  // board/relative, and that to shared/ads. For "dangling" the answer is the place in shared where
  // the file would be created, not the name of the link.
  const Case cases[] = {
      {"plain", "board", "plain"},
      {"missing", "board", "missing"},
      {"relative", "shared", "ads"},
      {"absolute", "shared", "ads"},
      {"chain", "shared", "ads"},
      {"sub/deeper", "shared", "ads"},
      {"dangling", "shared", "not-yet"},
  };
  const WorkDir board(v.Path("board"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(SiteOf(FollowLinks(board, c.path)), std::make_pair(InodeOf(v.Path(c.dir)), std::string(c.name)));
  }

  ::symlink("loop-b", v.Path("board/loop-a").c_str());
  ::symlink("loop-a", v.Path("board/loop-b").c_str());
  // Two links that lead to each other have to end in a failure and not in an endless search. The
  // last check differs from the case "missing" above: the final name may be absent, a directory on
  // the way may not.
  EXPECT_EQ(FailureOf([&] { FollowLinks(board, "loop-a"); }), 75);
  EXPECT_EQ(FailureOf([&] { FollowLinks(board, ""); }), 64);
  EXPECT_EQ(FailureOf([&] { FollowLinks(board, "nowhere/ads"); }), 53);
}

TEST(FollowLinks, ALinkPlantedByAnotherUserOfTheDirectoryIsRefused) {
  if (!CanBecomeOtherUsers()) GTEST_SKIP() << "needs root, to make a link of another user";
  Visit v;
  // Users A and B need search permission on the directory to reach the names in it at all. Without
  // it, their 70 could come from the directory and not from the link.
  ASSERT_EQ(::chmod(v.dir_.path().c_str(), 0755), 0);
  v.WriteFile("victim", "the victim's own bytes");
  ::symlink("victim", v.Path("planted").c_str());
  // lchown changes the link itself, where chown would give "victim" away and leave the link's
  // owner as it was.
  ASSERT_EQ(::lchown(v.Path("planted").c_str(), kUserA, kSharedGroup), 0);
  const WorkDir dir(v.dir_.path());
  // A link is followed when it belongs to the user who follows it or to the owner of its
  // directory. The directory is root's at this point and the link is A's, so root and B are
  // refused and only A gets through.
  EXPECT_EQ(FailureOf([&] { FollowLinks(dir, "planted"); }), 70) << "root follows no link of user A";
  EXPECT_EQ(RunAsUser(kUserB, kSharedGroup, {kSharedGroup}, [&] {
              return FailureOf([&] { FollowLinks(WorkDir(v.dir_.path()), "planted"); });
            }),
            70)
      << "nor does user B";
  EXPECT_EQ(RunAsUser(kUserA, kSharedGroup, {kSharedGroup}, [&] {
              return FailureOf([&] { FollowLinks(WorkDir(v.dir_.path()), "planted"); });
            }),
            0)
      << "user A follows a link of A's own";
  // A folder on the way is no different: a link of A's there is refused too.
  std::filesystem::create_directory(v.Path("private"));
  v.WriteFile("private/ads", "the victim's own ads");
  ::symlink("private", v.Path("folder").c_str());
  ASSERT_EQ(::lchown(v.Path("folder").c_str(), kUserA, kSharedGroup), 0);
  EXPECT_EQ(FailureOf([&] { FollowLinks(dir, "folder/ads"); }), 70) << "a planted link to a folder";
  // The owner of the directory set the links up: every user follows them.
  ASSERT_EQ(::chown(v.dir_.path().c_str(), kUserA, kSharedGroup), 0);
  // Only the owner of the directory has changed since the refusals above; the links and the user
  // asking are the same.
  EXPECT_EQ(SiteOf(FollowLinks(dir, "planted")).second, "victim");
  EXPECT_EQ(SiteOf(FollowLinks(dir, "folder/ads")), std::make_pair(InodeOf(v.Path("private")), std::string("ads")));
}

TEST(RewrittenFile, TheFileThePathLeadsToChangesInPlaceKeepingItsModeAndOwner) {
  struct Case {
    const char* what;
    std::function<void(Visit&)> link;  // makes "bull" lead to "text/ads.txt"
  };
  const Case cases[] = {
      {"the file itself", [](Visit&) {}},
      {"a symbolic link", [](Visit& v) { ::symlink("text/ads.txt", v.Path("bull").c_str()); }},
      {"a link to a link in another folder",
       [](Visit& v) {
         ::symlink("text", v.Path("texts").c_str());
         ::symlink("texts/ads.txt", v.Path("bull").c_str());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Visit v;
    std::filesystem::create_directory(v.Path("text"));
    // In the first case "bull" is the file itself, so there is no link and the text folder stays
    // empty.
    const std::string target = std::string(c.what) == "the file itself" ? "bull" : "text/ads.txt";
    v.WriteFile(target, std::string(3000, 'o'));  // the last quit's, longer than the new one
    ASSERT_EQ(::chmod(v.Path(target).c_str(), 0644), 0);
    if (CanBecomeOtherUsers()) {
      // Another user's file, in a folder of the group they share with the door's user.
      ASSERT_EQ(::chown(v.Path(target).c_str(), kUserA, kSharedGroup), 0);
      const std::string folder = std::filesystem::path(v.Path(target)).parent_path();
      // The folder gets the file's group because a file of another owner is accepted only where
      // the two groups match. The test of files that are not the directory's own shows the same
      // owner refused when they differ.
      ASSERT_EQ(::chown(folder.c_str(), 0, kSharedGroup), 0);
    }
    const Ownership before = OwnershipOf(v.Path(target));
    const ino_t inode = InodeOf(v.Path(target));
    c.link(v);
    // Taken after the link was made and before the rewrite, so the comparison at the end shows
    // whether the name "bull" was replaced. lstat sees the link and not the file behind it.
    const struct stat link_before = [&] {
      struct stat st {};
      ::lstat(v.Path("bull").c_str(), &st);
      return st;
    }();

    // Under this umask a newly created file would be 0600 and not 0644, so a replacement in place
    // of a rewrite would show in the mode as well as in the inode.
    const ScopedUmask umask(077);
    const WorkDir dir(v.dir_.path());
    RewrittenFile(dir, "bull").Write("new\r\n");
    EXPECT_EQ(v.ReadFile(target), "new\r\n");
    EXPECT_EQ(InodeOf(v.Path(target)), inode) << "the same file, not a new one";
    const Ownership after = OwnershipOf(v.Path(target));
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(after.uid, before.uid);
    EXPECT_EQ(after.gid, before.gid);
    struct stat link_after {};
    ASSERT_EQ(::lstat(v.Path("bull").c_str(), &link_after), 0);
    EXPECT_EQ(link_after.st_ino, link_before.st_ino) << "the link is still there";
    EXPECT_EQ(link_after.st_nlink, link_before.st_nlink);
  }
}

// A file written in place in a directory other users may write must be the directory's own:
// a second name of a file elsewhere, or a stranger's file, could be a file of the door user's
// that another user of the directory cannot write, and is refused as a planted link is.
TEST(Files, AFileWrittenInPlaceThatIsNotTheDirectorysOwnIsRefused) {
  struct Case {
    const char* what;
    bool needs_root;
    std::function<void(Visit&)> plant;  // makes "planted" a name of "elsewhere/victim"
    int failure;
  };
  // The hard link leaves the victim with two names and its owner unchanged, so the second name
  // alone is the reason to refuse. The other two cases use rename, which keeps a single name, so
  // there only the owner and the groups decide. They differ in nothing but the group of the file
  // and of the folder: the same for both is accepted, otherwise refused.
  const Case cases[] = {
      {"a hard link to a file elsewhere", false,
       [](Visit& v) { ASSERT_EQ(::link(v.Path("elsewhere/victim").c_str(), v.Path("planted").c_str()), 0); }, 70},
      {"a stranger's file, in a folder not of its group", true,
       [](Visit& v) {
         ASSERT_EQ(::rename(v.Path("elsewhere/victim").c_str(), v.Path("planted").c_str()), 0);
         ASSERT_EQ(::chown(v.Path("planted").c_str(), kUserA, kGroupOfA), 0);
       },
       70},
      {"a group member's file, in a folder of that group", true,
       [](Visit& v) {
         ASSERT_EQ(::rename(v.Path("elsewhere/victim").c_str(), v.Path("planted").c_str()), 0);
         ASSERT_EQ(::chown(v.Path("planted").c_str(), kUserA, kSharedGroup), 0);
         ASSERT_EQ(::chown(v.dir_.path().c_str(), 0, kSharedGroup), 0);
       },
       0},
  };
  using Step = std::function<void(const WorkDir&)>;
  // RewrittenFile takes the path and looks up links itself, while the log and the records are
  // opened at the site FollowLinks found. The refusal has to hold for each of these ways to open a
  // file.
  const std::pair<const char*, Step> steps[] = {
      {"bulletin", [](const WorkDir& d) { RewrittenFile(d, "planted").Write("bulletin"); }},
      {"log", [](const WorkDir& d) { File(FollowLinks(d, "planted"), File::Mode::kAppend).Append("log"); }},
      {"records", [](const WorkDir& d) { File(FollowLinks(d, "planted"), File::Mode::kRecords).WriteAt(0, "ad"); }},
  };
  for (const auto& c : cases) {
    if (c.needs_root && !CanBecomeOtherUsers()) continue;
    for (const auto& [step_name, step] : steps) {
      SCOPED_TRACE(std::string(c.what) + ", " + step_name);
      Visit v;
      std::filesystem::create_directory(v.Path("elsewhere"));
      v.WriteFile("elsewhere/victim", "the victim's own bytes");
      c.plant(v);
      EXPECT_EQ(FailureOf([&] { step(WorkDir(v.dir_.path())); }), c.failure);
      // The victim's bytes, under either of its names.
      const std::string now = v.ReadFile("planted");
      // Each step changes the bytes if it gets through, by replacing them, adding to them or
      // writing over the first two. So they are the old ones exactly when a failure is expected,
      // and a refusal that comes after the file was emptied would fail here.
      EXPECT_EQ(now == "the victim's own bytes", c.failure != 0) << now;
    }
  }
}

TEST(RewrittenFile, OnlyTheFileNeedsToBeWritableNotItsDirectory) {
  Visit v;
  std::filesystem::create_directory(v.Path("text"));
  v.WriteFile("text/ads.txt", "old");
  // Anybody may write the file, but with 0555 nobody except root can create a name beside it. A
  // rewrite by way of a work file and a rename could not work here.
  ASSERT_EQ(::chmod(v.Path("text/ads.txt").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(v.Path("text").c_str(), 0555), 0);
  ASSERT_EQ(::chmod(v.dir_.path().c_str(), 0755), 0);
  const auto write = [&] {
    return FailureOf([&] { RewrittenFile(WorkDir(v.dir_.path()), "text/ads.txt").Write("new"); });
  };
  // Root may write in any directory: the door is tried as another user then.
  const int result = CanBecomeOtherUsers() ? RunAsUser(kUserB, kSharedGroup, {kSharedGroup}, write) : write();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(v.ReadFile("text/ads.txt"), "new");
  // Removing a file needs write permission on its directory, so the folder gets it back before the
  // test ends.
  ASSERT_EQ(::chmod(v.Path("text").c_str(), 0755), 0);
}

TEST(RewrittenFile, APathThatIsNoRegularFileTakesTheBytesAndStaysWhatItIs) {
  Visit v;
  ::symlink("/dev/null", v.Path("to-null").c_str());
  std::vector<std::string> paths = {"to-null"};
  // Device 1, 3 is the null device on Linux. Creating a node for it takes privileges, so without
  // them only the link to /dev/null is tried.
  if (::mknod(v.Path("null-device").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
    paths.push_back("null-device");
  } else {
    std::cout << "Note: no device node of the test's own (mknod needs root)\n";
  }
  const WorkDir dir(v.dir_.path());
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    RewrittenFile(dir, path).Write(std::string(100000, 'x'));
    struct stat st {};
    ASSERT_EQ(::stat(v.Path(path).c_str(), &st), 0);
    // Following the path with stat shows what the bytes went to. A rename over it would have left
    // a regular file there, and the lstat at the end shows the same for the link.
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "still a device";
    EXPECT_EQ(st.st_rdev, ::makedev(1, 3));
  }
  struct stat link {};
  ASSERT_EQ(::lstat(v.Path("to-null").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
}

// The failure log and a bulletin may be FIFOs (a BBS that reads them as they come): with no
// reader, opening one fails at once instead of waiting for ever; with a reader, the bytes go
// to it as before.
TEST(Files, AFifoNobodyReadsHoldsUpNeitherTheLogNorABulletin) {
  struct Case {
    const char* what;
    std::function<void(const WorkDir&, const std::string&)> write;
  };
  const Case cases[] = {
      {"the failure log", [](const WorkDir& d, const std::string& n) { File(d, n, File::Mode::kAppend).Append("logged"); }},
      {"a bulletin", [](const WorkDir& d, const std::string& n) { RewrittenFile(d, n).Write("logged"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Visit v;
    ASSERT_EQ(::mkfifo(v.Path("fifo").c_str(), 0600), 0);
    const WorkDir dir(v.dir_.path());
    EXPECT_EQ(FailureOf([&] { c.write(dir, "fifo"); }), failure::kPathFileAccess) << "no reader";
    // The reader is opened without blocking because this same thread writes later: a blocking open
    // would wait for a writer that could not come.
    const int reader = ::open(v.Path("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(FailureOf([&] { c.write(dir, "fifo"); }), 0) << "a reader";
    char got[16] = {};
    // The writer has closed its end by now, but the bytes stay in the FIFO while the reader holds
    // it open. "logged" is 6 bytes, and the zeros in the rest of got end the string for the
    // comparison.
    EXPECT_EQ(::read(reader, got, sizeof got), 6);
    EXPECT_EQ(std::string(got), "logged");
    ::close(reader);
  }
}

TEST(RewrittenFile, AWriteCutShortLeavesTheFileEmptyNotTorn) {
  Visit v;
  v.WriteFile("bull", "the last quit's bulletin");
  const WorkDir dir(v.dir_.path());
  RewrittenFile file(dir, "bull");
  int number = 0;
  {
    // The limit applies only inside this block. The 5000 bytes do not fit into 1000, and
    // afterwards neither the part that did fit nor the old bulletin may remain.
    const FileSizeLimit full_disk(1000);
    number = FailureOf([&] { file.Write(std::string(5000, 'x')); });
  }
  EXPECT_EQ(number, failure::kDiskFull);
  EXPECT_EQ(v.ReadFile("bull"), "");
}

// Bytes 0, 1, 2, ... of a text of `size` bytes, so a piece out of place or twice shows.
std::string Numbered(std::size_t size) {
  std::string text;
  text.reserve(size + 16);
  // The loop may run past size by part of one number and its comma, which resize cuts off. For
  // size 5 it builds "0,1,2," and leaves "0,1,2".
  for (std::size_t n = 0; text.size() < size; ++n) text += std::to_string(n) + ",";
  text.resize(size);
  return text;
}

// The new contents handed over in pieces of any size make the same file as one Write of them,
// however the pieces fall against the size in which they go out.
TEST(RewrittenFile, ContentsInPiecesMakeTheWholeFile) {
  // The cases are built from the class's own constant, so they stay on either side of the limit if
  // it changes.
  constexpr std::size_t kPiece = RewrittenFile::kPieceBytes;
  struct Case {
    const char* what;
    std::vector<std::size_t> pieces;  // sizes, in order
    // These are positions in pieces, not sizes: {1, 3} sends the second and the fourth piece
    // through AppendWhole and the others through Append. Mixing the two shows whether bytes still
    // gathered go out before a whole piece.
    std::vector<std::size_t> whole;   // which of them go out as built, through AppendWhole
  };
  const Case cases[] = {
      {"nothing at all", {}, {}},
      {"empty pieces only", {0, 0}, {}},
      {"one small piece", {5}, {}},
      {"small pieces past several gathered ones", std::vector<std::size_t>(3 * kPiece / 601 + 7, 601), {}},
      {"one piece larger than a gathered one", {kPiece + 3}, {}},
      {"small, then large, then small", {10, 2 * kPiece, 1, kPiece - 11, 0, 7}, {}},
      {"exactly one gathered piece", {kPiece}, {}},
      {"whole pieces between gathered ones", {10, kPiece, 3, kPiece + 5, 0, 7}, {1, 3}},
      {"whole pieces only, the last one small", {kPiece, kPiece + 1, 9}, {0, 1, 2}},
      {"an empty whole piece, then a gathered one", {0, 4}, {0}},
      {"gathered pieces past a whole one", std::vector<std::size_t>(kPiece / 601 + 7, 601), {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Visit v;
    // Longer than any of the new contents. The most comes from the pieces of 601 bytes, at most 3
    // * kPiece + 7 * 601 = 3 * kPiece + 4207, so an old tail would be left in every case if the
    // file were not cut to its new length.
    v.WriteFile("bull", std::string(3 * kPiece + 5000, 'o'));  // the last quit's, longer
    std::size_t total = 0;
    for (const std::size_t size : c.pieces) total += size;
    const std::string whole = Numbered(total);
    const WorkDir dir(v.dir_.path());
    RewrittenFile file(dir, "bull");
    // Begin comes before the first piece and Finish after the last. With no pieces between them
    // the result is an empty file, not the old one.
    file.Begin();
    std::size_t at = 0;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      const std::string_view piece = std::string_view(whole).substr(at, c.pieces[i]);
      if (std::find(c.whole.begin(), c.whole.end(), i) != c.whole.end()) {
        file.AppendWhole(piece);
      } else {
        file.Append(piece);
      }
      at += c.pieces[i];
    }
    file.Finish();
    EXPECT_TRUE(v.ReadFile("bull") == whole) << v.ReadFile("bull").size() << " bytes of " << whole.size();
  }
}

// A rewrite that ends before Finish (a full disk, the visit ended meanwhile) leaves no torn
// file: empty once any of the new bytes went out, the old contents whole while none had.
TEST(RewrittenFile, ARewriteCutShortLeavesTheFileEmptyOrAsItWasNeverTorn) {
  constexpr std::size_t kPiece = RewrittenFile::kPieceBytes;
  const std::string old = "the last quit's bulletin";
  struct Case {
    const char* what;
    std::size_t appended;      // bytes appended before the end
    std::uint64_t size_limit;  // a disk that fills up at this size, 0 for none
    int failure;
    bool emptied;
  };
  // The first two cases keep the old contents, so neither Begin nor gathering may touch them: the
  // file is emptied only once a piece goes out. With a limit of 2 * kPiece + 1000 two pieces fit
  // and the third does not, so what was written before the failure has to be taken back too.
  const Case cases[] = {
      {"left before anything was appended", 0, 0, 0, false},
      {"left with less than a piece gathered", kPiece / 2, 0, 0, false},
      {"left after a piece went out", kPiece + 10, 0, 0, true},
      {"left after several pieces went out", 3 * kPiece + 10, 0, 0, true},
      {"the disk fills up in the first piece", kPiece + 10, 1000, failure::kDiskFull, true},
      {"the disk fills up in the third piece", 4 * kPiece, 2 * kPiece + 1000, failure::kDiskFull, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Visit v;
    v.WriteFile("bull", old);
    const WorkDir dir(v.dir_.path());
    const std::string whole = Numbered(c.appended);
    int number = 0;
    {
      RewrittenFile file(dir, "bull");
      file.Begin();
      // Declared after file and so destroyed before it: the limit is lifted by the time the
      // unfinished rewrite is given up at the end of the block. It is an optional because cases
      // with size_limit 0 must run without any limit.
      const std::optional<FileSizeLimit> full_disk =
          c.size_limit > 0 ? std::make_optional<FileSizeLimit>(c.size_limit) : std::nullopt;
      number = FailureOf([&] {
        for (std::size_t at = 0; at < whole.size(); at += 1000) file.Append(std::string_view(whole).substr(at, 1000));
      });
    }
    EXPECT_EQ(number, c.failure);
    EXPECT_EQ(v.ReadFile("bull"), c.emptied ? "" : old);
  }
}

// Whether another process finds a write lock on the file at `path` (F_GETLK never reports the
// asking process's own locks, so a child asks).
bool LockedForOthers(const std::string& path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child opens the file itself and only asks, taking no lock. A file it cannot open counts
    // as not locked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct flock lock {};
    // A read lock is asked about because it conflicts with write locks only. F_GETLK then
    // overwrites the struct with the lock in the way, or sets l_type to F_UNLCK if there is none.
    // The length left at 0 means up to the end of the file, however far it grows.
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    const bool locked = fd >= 0 && ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type == F_WRLCK;
    ::_exit(locked ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

// A file written in pieces is locked from Begin to Finish: a reader that takes a read lock
// never sees the bytes of a rewrite under way, only a whole file.
TEST(RewrittenFile, AFileWrittenInPiecesIsLockedFromBeginToFinish) {
  Visit v;
  v.WriteFile("bull", "old");
  const WorkDir dir(v.dir_.path());
  RewrittenFile file(dir, "bull");
  EXPECT_FALSE(LockedForOthers(v.Path("bull"))) << "opened only";
  file.Begin();
  EXPECT_TRUE(LockedForOthers(v.Path("bull"))) << "begun";
  // One byte more than a piece, so a piece has gone out while the last byte is still to come with
  // Finish. The lock has to outlast the first write.
  file.Append(std::string(RewrittenFile::kPieceBytes + 1, 'x'));
  EXPECT_TRUE(LockedForOthers(v.Path("bull"))) << "a piece written";
  file.Finish();
  EXPECT_FALSE(LockedForOthers(v.Path("bull"))) << "finished";
  // Read only after Finish: where a lock belongs to the process, closing any descriptor of the
  // file in that process drops it, so a look at the contents in between could end the lock being
  // tested.
  EXPECT_EQ(v.ReadFile("bull"), std::string(RewrittenFile::kPieceBytes + 1, 'x'));
}

// Several writers rewrite one file at once while the test reads it under a read lock, as a
// BBS that wants whole bulletins would: every read finds one writer's bytes, whole.
TEST(RewrittenFile, WritersNeverMixTheirBytes) {
  constexpr int kWriters = 4;
  constexpr int kRounds = 25;
  constexpr int kReads = 300;
  Visit v;
  const auto contents = [](int writer) {
    std::string text;
    // Writer numbers have one digit, so all the texts are equally long, 408,890 bytes, and a mix
    // of two would not show in the size. A reader needs several reads of 65,536 bytes for one
    // text, which gives a writer time to come between if the lock does not hold.
    for (int line = 0; line < 20000; ++line)
      text += "writer " + std::to_string(writer) + " line " + std::to_string(line) + "\r\n";
    return text;
  };
  std::vector<std::string> whole;
  // One text more than there are writers: the last is what the file holds before the first
  // rewrite, and a read that finds it is whole too.
  for (int writer = 0; writer <= kWriters; ++writer) whole.push_back(contents(writer));
  v.WriteFile("bull", whole[kWriters]);  // the last quit's

  // The pipe holds the writers back until all of them exist. Nothing is written to it: a read
  // returns 0 once every copy of the write end is closed, the parent's and each child's, so a
  // child that kept its own copy would wait for ever.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      char ignored;
      // Only an interrupted read is repeated. The end of the pipe gives 0, which is not below
      // zero, and ends the loop.
      while (::read(gate[0], &ignored, 1) < 0 && errno == EINTR) {
      }
      // The failure number becomes the child's exit status, which the parent checks after its
      // reads. Leaving through _exit runs no destructors, so the child does not clear away the
      // visit the others still use.
      const int failure = FailureOf([&] {
        const WorkDir dir(v.dir_.path());
        for (int round = 0; round < kRounds; ++round) RewrittenFile(dir, "bull").Write(whole[writer]);
      });
      ::_exit(failure);
    }
    writers.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  int torn = 0;
  for (int read = 0; read < kReads; ++read) {
    const int fd = ::open(v.Path("bull").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    // Waits until no writer holds the file, then keeps writers out while it is read. Closing the
    // descriptor after the loop gives the lock back, so they can go on between two reads.
    ASSERT_EQ(::fcntl(fd, F_SETLKW, &lock), 0);
    std::string seen;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    if (std::find(whole.begin(), whole.end(), seen) == whole.end()) ++torn;
  }
  for (const pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
  }
  EXPECT_EQ(torn, 0) << "reads that found a mixed or half-written file, of " << kReads;
}

TEST(Files, Rename) {
  Visit v;
  const WorkDir dir(v.dir_.path());
  // The length 7 counts the zero byte and the 0xff after "bytes", which a name or text ending at
  // zero would lose. Unlike MoveToNewName, this call replaces a file that already has the new
  // name.
  v.WriteFile("b", std::string("bytes\0\xff", 7));
  v.WriteFile("c", "older and longer");
  RenameFile(dir, "b", "c");
  EXPECT_FALSE(v.FileExists("b"));
  EXPECT_EQ(v.ReadFile("c"), std::string("bytes\0\xff", 7));
}

}  // namespace
}  // namespace brtr::test
