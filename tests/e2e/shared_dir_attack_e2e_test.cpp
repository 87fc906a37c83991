// Attacks on an ad directory two Unix users share. M, a member of the directory's group,
// plants links where the door writes, swaps brtr.dat while the door waits for the lock, flips
// it while a caller browses, or leaves a FIFO as the backup; root hard-links a private file of
// D's, the door's user, into the directory; a backup cannot be written. Each row says what
// must hold: D's private file is neither changed nor shown, and the door fails as it must.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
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
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// D runs the door; M is the intruder. Both are in the group of the ad directory.
constexpr uid_t kDoorUser = kUserA;
constexpr gid_t kDoorUsersGroup = kGroupOfA;
constexpr uid_t kIntruder = kUserB;
constexpr gid_t kIntrudersGroup = 42002;
const std::vector<gid_t> kIntrudersGroups = {kIntrudersGroup, kSharedGroup};

constexpr std::string_view kTitlePause = " to continue <--";
constexpr std::string_view kMenuPrompt = "Enter Choice >>>";
constexpr const char* kUnlogged = "door.ERR could not be written: this failure is not logged.";
// A door with nothing to wait for ends within this; so does any step of the intruder's.
constexpr milliseconds kEnds{5000};

// D's private file holds one record the door would take for an ad, dated today: were it ever
// read as the ad file, its category would reach the caller or a bulletin.
const std::string kSecret = "SECRET OF THE DOOR'S USER 5e1f93";
std::string SecretRecord() { return Record("THE DOOR'S OWN USER", Today(), kSecret, {"for nobody's eyes"}); }

// A file as it is: bytes, size and time of the last change of its contents.
struct FileState {
  std::string bytes;
  off_t size = -1;
  timespec mtime{};
  ino_t inode = 0;
  bool operator==(const FileState& other) const {
    return bytes == other.bytes && size == other.size && mtime.tv_sec == other.mtime.tv_sec &&
           mtime.tv_nsec == other.mtime.tv_nsec;
  }
};
std::ostream& operator<<(std::ostream& out, const FileState& state) {
  return out << state.size << " bytes, changed at " << state.mtime.tv_sec << "." << state.mtime.tv_nsec;
}

FileState StateOf(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return FileState{ReadFile(path), st.st_size, st.st_mtim, st.st_ino};
}

// A regular file's bytes; nothing for a link, a directory, a FIFO or no file.
std::string RegularFileBytes(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return ReadFile(path);
}

// ---------------------------------------------------------------------------------------------
// The board and M's moves.

// A process of M's (M's user, group and groups, no privilege) that acts while the door runs,
// paced by the test through a pipe each way. Killed when this goes, if still running.
class Intruder {
 public:
  using Act = std::function<int(Intruder&)>;
  explicit Intruder(const Act& act) {
    if (::pipe2(to_, O_CLOEXEC) != 0 || ::pipe2(from_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    pid_ = StartAsUser(kIntruder, kIntrudersGroup, kIntrudersGroups, [&]() {
      // Never left behind by a test that dies (set now: a change of user clears it).
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(to_[1]);
      ::close(from_[0]);
      return act(*this);
    });
    ::close(to_[0]);
    ::close(from_[1]);
  }
  ~Intruder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      WaitForUser(pid_);
    }
    ::close(to_[1]);
    ::close(from_[0]);
  }
  Intruder(const Intruder&) = delete;
  Intruder& operator=(const Intruder&) = delete;

  // The test's side: lets M take the next step; waits until M says it is ready; M's exit status.
  void Go() { [[maybe_unused]] const ssize_t n = ::write(to_[1], "g", 1); }
  bool Ready() { return Take(from_[0], kEnds.count()); }
  int End() {
    const int status = WaitForUser(pid_);
    pid_ = -1;
    return status;
  }
  // M's side: says it is ready; whether the test has said go (waiting up to kEnds for it, or not at all).
  void Tell() { [[maybe_unused]] const ssize_t n = ::write(from_[1], "r", 1); }
  bool Told(bool wait) { return Take(to_[0], wait ? kEnds.count() : 0); }

 private:
  static bool Take(int fd, long long ms) {
    pollfd p{fd, POLLIN, 0};
    char byte;
    return ::poll(&p, 1, static_cast<int>(ms)) == 1 && ::read(fd, &byte, 1) == 1;
  }
  int to_[2] = {-1, -1};
  int from_[2] = {-1, -1};
  pid_t pid_ = -1;
};

// The sysop's set-up: an ad directory of root's, of the group D and M share, setgid and
// group-writable; beside it D's own 0700 directory with the private file, 0600, and D's
// runtime directory for the door's console.
class Board {
 public:
  Board() {
    if (::chmod(base_.path().c_str(), 0755) != 0) throw std::runtime_error("chmod " + base_.path());
    MakeDirectory(dir_, 0, kSharedGroup, 02775);
    MakeDirectory(home_, kDoorUser, kDoorUsersGroup, 0700);
    MakeDirectory(runtime_, kDoorUser, kDoorUsersGroup, 0700);
    WriteFile(victim_, SecretRecord());
    Own(victim_, kDoorUser, kDoorUsersGroup, 0600);
    PutNode("door", "John Q. Public");
  }
  // M stops before the directory goes.
  ~Board() { intruders.clear(); }
  fs::path Path(const std::string& name) const { return dir_ / name; }
  const fs::path& Dir() const { return dir_; }
  const fs::path& Victim() const { return victim_; }
  // M's processes that act for all of a row's visits; each is told to stop once they are over.
  std::vector<std::unique_ptr<Intruder>> intruders;

  // A file of D's in the ad directory, as the door leaves its files under umask 002.
  void Put(const std::string& name, std::string_view bytes) const {
    WriteFile(Path(name), bytes);
    Own(Path(name), kDoorUser, kSharedGroup, 0664);
  }
  // A node's configuration `node`.cfg and DOOR.SYS `node`.sys, for a caller in colour.
  void PutNode(const std::string& node, const std::string& caller) const {
    Put(node + ".cfg", ConfigText("Test BBS", node + ".sys", "DOOR.SYS", "NO", "bulletin.txt", "bulletin.ans"));
    Put(node + ".sys", RemoteDoorSys(caller, "45", "GR"));
  }
  // The door of node `node`, run as D with umask 002, its caller on a pty.
  ProcessOptions DoorOptions(const std::string& node = "door") const {
    ProcessOptions options;
    options.argv = {BinaryForAnyone(BARTERAMA_BINARY), node + ".cfg"};
    options.work_dir = dir_.string();
    options.caller = CallerLine::kPty;
    options.env = {{"XDG_RUNTIME_DIR", runtime_.string()}};
    options.uid = static_cast<int>(kDoorUser);
    options.gid = static_cast<int>(kDoorUsersGroup);
    options.groups = {kDoorUsersGroup, kSharedGroup};
    options.umask = 002;
    return options;
  }

 private:
  static void Own(const fs::path& path, uid_t uid, gid_t gid, mode_t mode) {
    if (::chown(path.c_str(), uid, gid) != 0 || ::chmod(path.c_str(), mode) != 0)
      throw std::runtime_error("cannot give " + path.string() + " its owner and mode");
  }
  static void MakeDirectory(const fs::path& path, uid_t uid, gid_t gid, mode_t mode) {
    fs::create_directory(path);
    Own(path, uid, gid, mode);
  }

  TempDir base_;
  fs::path dir_ = fs::path(base_.path()) / "ads";
  fs::path home_ = fs::path(base_.path()) / "home-of-d";
  fs::path runtime_ = fs::path(base_.path()) / "run-of-d";
  fs::path victim_ = home_ / "private.dat";
};

// Runs `move` as M and waits for it; the move says whether it worked.
testing::AssertionResult AsIntruder(const std::function<bool()>& move) {
  const int status = RunAsUser(kIntruder, kIntrudersGroup, kIntrudersGroups, [&] { return move() ? 0 : 1; });
  if (status == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the intruder's move failed (status " << status << ")";
}

// `name` becomes a link to `target` in one step, as M makes it.
bool ReplaceWithLink(const Board& board, const std::string& name, const fs::path& target) {
  const std::string planted = board.Path(".planted").string();
  return ::symlink(target.c_str(), planted.c_str()) == 0 && ::rename(planted.c_str(), board.Path(name).c_str()) == 0;
}

// Whether process `pid` waits for a POSIX lock: a blocked request is a "->" line of /proc/locks.
bool WaitsForLock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream words(line);
    std::string number, arrow, posix, advisory, type, owner;
    words >> number >> arrow >> posix >> advisory >> type >> owner;
    if (arrow == "->" && posix == "POSIX" && owner == std::to_string(pid)) return true;
  }
  return false;
}

// M swaps brtr.dat with a link to D's private file and back, as fast as it can, until told
// to stop: one rename exchanges the real file and the link (a name M keeps beside it). A
// rewrite by the door renames its new file over whichever brtr.dat is then; when that was the
// link, M plants it again.
int FlipAdFile(Intruder& self, const Board& board) {
  const int dir = ::open(board.Dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const auto plant = [&] {
    ::unlinkat(dir, "m.lnk", 0);
    return ::symlinkat(board.Victim().c_str(), dir, "m.lnk") == 0;
  };
  const auto is_link = [&](const char* name) {
    struct stat st {};
    return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
  };
  if (dir < 0 || !plant()) return 1;
  self.Tell();
  const auto give_up = Clock::now() + std::chrono::seconds(60);
  while (!self.Told(false) && Clock::now() < give_up) {
    for (int i = 0; i < 64; ++i) ::renameat2(dir, "m.lnk", dir, "brtr.dat", RENAME_EXCHANGE);
    if (!is_link("m.lnk") && !is_link("brtr.dat") && !plant()) return 2;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The caller's moves. Each stops quietly when the door has ended; the row's checks say why.

bool AtMenu(PtyProcess& door) {
  if (!door.WaitFor(Stream::kCaller, kTitlePause)) return false;
  door.WriteCaller("\r");
  return door.WaitFor(Stream::kCaller, kMenuPrompt);
}

void Quits(PtyProcess& door) {
  if (AtMenu(door)) door.WriteCaller("Q\r");
}

// Browsing at the menu: every category listed, the first ad viewed, back to the menu.
const std::string kBrowse = "V\rY\r\r\rQ\r";

// The caller removes the second of his ads; `before_yes` runs at the last question.
void RemovesSecondAd(PtyProcess& door, const std::function<void()>& before_yes) {
  if (!AtMenu(door)) return;
  door.WriteCaller("R\r");
  if (!door.WaitFor(Stream::kCaller, kTitlePause)) return;
  door.WriteCaller("\r");
  if (!door.WaitFor(Stream::kCaller, "Enter ad to remove: ")) return;
  door.WriteCaller("2\r");
  if (!door.WaitFor(Stream::kCaller, "Do you wish to delete this ad? (y/N): ")) return;
  before_yes();
  door.WriteCaller("Y\r");
}

std::string JohnsAds() {
  std::string ads;
  for (const char* category : {"Johns bicycle", "Johns lamp", "Johns table"})
    ads += Record("JOHN Q. PUBLIC", Today(), category, {"see it at John's"});
  return ads;
}

std::string OthersAds() {
  return Record("ANN ABLE", Today(), "Ann's chair", {"oak"}) + Record("BOB BAKER", Today(), "Bob's desk", {"pine"});
}

// ---------------------------------------------------------------------------------------------
// The rows.

struct Must {
  int failure = 0;          // the failure the door reports, logs and hands back after; 0: none
  bool logged = true;       // its line reaches door.ERR
  bool may_go_on = false;   // the visit may also go on to the quit (exit 0)
};

Must Fails(int failure) { return Must{failure, true, false}; }
Must FailsUnlogged(int failure) { return Must{failure, false, false}; }
Must GoesOnOrFails(int failure) { return Must{failure, true, true}; }

struct AttackRow {
  std::string name;
  std::string what;
  std::function<void(Board&)> setup;  // before the door starts
  std::function<void(Board&, PtyProcess&)> visit;  // the caller's work, and M's moves meanwhile
  Must must;
  std::function<void(const Board&)> after;  // once every visit has ended
  // A race is run again and again, up to this many visits or this long.
  int visits = 1;
  std::chrono::seconds for_at_most{0};
};


// One visit's end: no hang, the exit status, the report, door.ERR, and the secret nowhere.
void CheckVisit(const Board& board, const Must& must, PtyProcess& door, const ExitStatus& status,
                const std::string& log_before) {
  EXPECT_FALSE(status.timed_out) << "the door hung (killed at the guard):\n" << SysopRows(door);
  const std::string log = RegularFileBytes(board.Path("door.ERR"));
  const std::string& caller = door.Output(Stream::kCaller);
  const std::string& sysop = door.Output(Stream::kSysop);
  const bool failed = !(must.may_go_on && status == ExitedWith(0));
  if (must.failure == 0 || !failed) {
    EXPECT_EQ(status, ExitedWith(0));
    EXPECT_EQ(log, log_before) << "door.ERR changed";
  } else {
    EXPECT_EQ(status, ExitedWith(1)) << "failure " << must.failure << " was to end the visit";
    const std::string message = MessageOf(must.failure);
    if (!message.empty()) {
      EXPECT_NE(caller.find(message + "\r\n"), std::string::npos) << "no \"" << message << "\" for the caller";
      EXPECT_TRUE(ScreenHas(sysop, message)) << SysopRows(door);
    }
    EXPECT_NE(caller.rfind("Now Returning to BBS\r\n"), std::string::npos) << "not handed back";
    if (must.logged) {
      const std::string line = log.starts_with(log_before) ? log.substr(log_before.size()) : log;
      const std::regex form("The Barterama Door ERROR " + std::to_string(must.failure) +
                            " at line 9 on [0-9]{2}-[0-9]{2}-[0-9]{4} at [0-9]{2}:[0-9]{2}:[0-9]{2}\r\n");
      EXPECT_TRUE(std::regex_match(line, form)) << "door.ERR gained: \"" << line << "\"";
    } else {
      EXPECT_EQ(log, log_before) << "door.ERR changed";
      EXPECT_TRUE(ScreenHas(sysop, kUnlogged)) << SysopRows(door);
    }
  }
  EXPECT_EQ(caller.find(kSecret), std::string::npos) << "D's private file reached the caller";
  // A bulletin that is D's private file itself (a hard link) holds the secret as it always did.
  const ino_t victim = StateOf(board.Victim()).inode;
  for (const char* bulletin : {"bulletin.txt", "bulletin.ans"}) {
    if (StateOf(board.Path(bulletin)).inode == victim) continue;
    EXPECT_EQ(RegularFileBytes(board.Path(bulletin)).find(kSecret), std::string::npos)
        << "D's private file reached " << bulletin;
  }
}

void RunRow(const AttackRow& row) {
  if (!CanBecomeOtherUsers()) GTEST_SKIP() << "needs root, to run the door as one Unix user and the intruder as another";
  SCOPED_TRACE(row.what);
  Board board;
  ASSERT_NO_FATAL_FAILURE(row.setup(board));
  const FileState victim_before = StateOf(board.Victim());
  const auto give_up = Clock::now() + row.for_at_most;
  int visits = 0;
  while (visits < row.visits && (visits == 0 || Clock::now() < give_up)) {
    ++visits;
    const std::string log_before = RegularFileBytes(board.Path("door.ERR"));
    PtyProcess door(board.DoorOptions());
    row.visit(board, door);
    const ExitStatus status = door.WaitExit(kEnds);
    SCOPED_TRACE("visit " + std::to_string(visits));
    CheckVisit(board, row.must, door, status, log_before);
    if (testing::Test::HasFailure()) break;
  }
  for (const auto& intruder : board.intruders) {
    intruder->Go();
    EXPECT_EQ(intruder->End(), 0) << "the intruder could not act";
  }
  EXPECT_EQ(StateOf(board.Victim()), victim_before) << "D's private file was written to";
  if (row.after) row.after(board);
  testing::Test::RecordProperty("visits", visits);
}

std::function<void(const Board&)> AdsAre(const std::string& name, const std::string& ads) {
  return [=](const Board& board) {
    EXPECT_EQ(RegularFileBytes(board.Path(name)), ads) << name;
    EXPECT_FALSE(fs::exists(board.Path("brtrtemp.dat")));
  };
}

std::vector<AttackRow> Rows() {
  const auto quits = [](Board&, PtyProcess& door) { Quits(door); };
  const auto planted_link = [](const std::string& name) {
    return [name](Board& board) {
      board.Put("brtr.dat", OthersAds());
      board.Put(name, "the bulletin of the last quit\r\n");
      ASSERT_TRUE(AsIntruder([&] { return ReplaceWithLink(board, name, board.Victim()); }));
    };
  };
  const auto hard_link = [](const std::string& name) {
    return [name](Board& board) {
      fs::remove(board.Path(name));
      ASSERT_EQ(::link(board.Victim().c_str(), board.Path(name).c_str()), 0);
    };
  };
  return {
      {"PlantedBulletinLink",
       "M replaces bulletin.txt (line 6) with a link to D's private file; the caller quits",
       planted_link("bulletin.txt"), quits, Fails(70), AdsAre("brtr.dat", OthersAds())},
      {"PlantedAnsiBulletinLink",
       "M replaces bulletin.ans (line 7) with a link to D's private file; the caller quits",
       planted_link("bulletin.ans"), quits, Fails(70), AdsAre("brtr.dat", OthersAds())},
      {"PlantedFailureLogLink",
       "M makes door.ERR a link to D's private file and bulletin.txt a directory; the caller quits, "
       "the bulletin fails (75) and its log line is refused",
       [](Board& board) {
         ASSERT_TRUE(AsIntruder([&] {
           return ::mkdir(board.Path("bulletin.txt").c_str(), 0775) == 0 &&
                  ReplaceWithLink(board, "door.ERR", board.Victim());
         }));
       },
       quits, FailsUnlogged(75), nullptr},
      {"AdFileSwappedWhileTheLockIsHeld",
       "M holds brtr.lck while the caller saves a post, moves brtr.dat aside, makes brtr.dat a link to D's "
       "private file, then lets go of the lock",
       [](Board& board) { board.Put("brtr.dat", OthersAds()); },
       [](Board& board, PtyProcess& door) {
         if (!AtMenu(door)) return;
         Intruder m([&](Intruder& self) {
           const int lock = ::open(board.Path("brtr.lck").c_str(), O_RDWR | O_CLOEXEC);
           struct flock whole {};
           whole.l_type = F_WRLCK;
           whole.l_whence = SEEK_SET;
           if (lock < 0 || ::fcntl(lock, F_SETLKW, &whole) != 0) return 1;
           self.Tell();
           if (!self.Told(true)) return 2;
           if (::rename(board.Path("brtr.dat").c_str(), board.Path("brtr.kept").c_str()) != 0 ||
               !ReplaceWithLink(board, "brtr.dat", board.Victim()))
             return 3;
           ::close(lock);
           return 0;
         });
         ASSERT_TRUE(m.Ready()) << "M could not take brtr.lck";
         door.WriteCaller("A\rLamp\rbrass\r-DONE\r");
         ASSERT_TRUE(door.WaitFor(Stream::kCaller, "Is this what you want? (Y/n): "));
         door.WriteCaller("Y\r");
         // The door has looked at brtr.dat and waits for the lock that M holds.
         const auto deadline = Clock::now() + kEnds;
         while (!WaitsForLock(door.Pid()) && Clock::now() < deadline) door.WaitRound(milliseconds(10));
         ASSERT_TRUE(WaitsForLock(door.Pid())) << "the door never waited for brtr.lck";
         m.Go();
         ASSERT_EQ(m.End(), 0) << "M could not swap brtr.dat";
         if (door.WaitFor(Stream::kCaller, kMenuPrompt)) door.WriteCaller("Q\r");
       },
       Fails(70), AdsAre("brtr.kept", OthersAds())},
      {"AdFileFlippedWhileBrowsing",
       "M flips brtr.dat between the ad file and a link to D's private file while callers browse, visit "
       "after visit",
       [](Board& board) {
         board.Put("brtr.dat", OthersAds());
         board.intruders.push_back(std::make_unique<Intruder>([&](Intruder& self) { return FlipAdFile(self, board); }));
         ASSERT_TRUE(board.intruders.back()->Ready()) << "M could not plant its link";
       },
       [](Board&, PtyProcess& door) {
         if (!AtMenu(door)) return;
         std::string keys;
         for (int i = 0; i < 10; ++i) keys += kBrowse;
         door.WriteCaller(keys + "Q\r");
       },
       GoesOnOrFails(70), nullptr, 300, std::chrono::seconds(15)},
      {"BulletinHardLinkedToAPrivateFile",
       "root makes bulletin.txt a second name of D's private file (link count 2); the caller quits",
       [hard_link](Board& board) {
         board.Put("brtr.dat", OthersAds());
         hard_link("bulletin.txt")(board);
       },
       quits, Fails(70), AdsAre("brtr.dat", OthersAds())},
      {"AdFileHardLinkedToAPrivateFile",
       "root makes brtr.dat a second name of D's private file (link count 2); the start purges it, the "
       "caller browses and quits",
       hard_link("brtr.dat"),
       [](Board&, PtyProcess& door) {
         if (AtMenu(door)) door.WriteCaller(kBrowse + "Q\r");
       },
       Fails(70), nullptr},
      {"FifoAsTheBackup",
       "M makes brtrbak.dat a FIFO; the caller removes one of his ads while a second node starts",
       [](Board& board) {
         board.Put("brtr.dat", JohnsAds());
         board.PutNode("node2", "Jane Roe");
         ASSERT_TRUE(AsIntruder([&] {
           const std::string fifo = board.Path("brtrbak.dat").string();
           return ::mkfifo(fifo.c_str(), 0666) == 0 && ::chmod(fifo.c_str(), 0666) == 0;
         }));
       },
       [](Board& board, PtyProcess& door) {
         RemovesSecondAd(door, [] {});
         PtyProcess node2(board.DoorOptions("node2"));
         const bool title = node2.WaitFor(Stream::kCaller, kTitlePause, kEnds);
         EXPECT_TRUE(title) << "the second node is stuck behind brtr.lck";
         if (title) {
           node2.WriteCaller("\rQ\r");
           EXPECT_EQ(node2.WaitExit(kEnds), ExitedWith(0));
         }
       },
       Fails(64), AdsAre("brtr.dat", JohnsAds())},
      {"BackupThatCannotBeWritten",
       "the disk fills up while the removal writes brtrbak.dat over the backup of an earlier removal",
       [](Board& board) {
         board.Put("brtr.dat", JohnsAds());
         board.Put("brtrbak.dat", Record("JOHN Q. PUBLIC", Today(), "Removed last week", {"gone"}));
       },
       [](Board&, PtyProcess& door) {
         // Set by a process of D's: root here may lack the privilege to limit another user's.
         RemovesSecondAd(door, [&] {
           ASSERT_EQ(RunAsUser(kDoorUser, kDoorUsersGroup, {kDoorUsersGroup, kSharedGroup}, [&] {
                       LimitFileSizesOf(door.Pid(), 600);
                       return 0;
                     }),
                     0)
               << "no limit on the door's file sizes";
         });
       },
       Fails(61),
       [](const Board& board) {
         AdsAre("brtr.dat", JohnsAds())(board);
         EXPECT_EQ(RegularFileBytes(board.Path("brtrbak.dat")),
                   Record("JOHN Q. PUBLIC", Today(), "Removed last week", {"gone"}))
             << "the earlier backup is lost";
       }},
  };
}

void PrintTo(const AttackRow& row, std::ostream* out) { *out << row.name; }

class SharedDirAttackE2e : public testing::TestWithParam<AttackRow> {};

TEST_P(SharedDirAttackE2e, Holds) { RunRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Rows, SharedDirAttackE2e, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<AttackRow>& info) { return info.param.name; });

}  // namespace
}  // namespace brtr::test
