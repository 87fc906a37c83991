// The built door started from a DOOR32.SYS as today's boards write it: a telnet socket the BBS
// hands over (a socket pair here), a serial line the BBS has open (a pty), and a local visit
// from the example files.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/door_e2e.h"

namespace brtr::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kF2 = "\x1bOQ";
// IAC WILL ECHO: the first thing a telnet caller hears from the door.
constexpr std::string_view kWillEcho = "\xff\xfb\x01";

// A door directory whose configuration chooses DOOR32.SYS, with the caller's speed.
struct Door32Dir {
  explicit Door32Dir(const Door32Sys& drop) {
    WriteFile(Path("door.cfg"), ConfigText("Test BBS", "DOOR32.SYS", "DOOR32.SYS", "NO", "bulletin.txt", "bulletin.ans"));
    WriteFile(Path("DOOR32.SYS"), drop.Text());
  }
  fs::path Path(const std::string& name) const { return fs::path(dir.path()) / name; }
  ProcessOptions Options(CallerLine caller) const {
    ProcessOptions options;
    options.argv = {BARTERAMA_BINARY, "door.cfg"};
    options.work_dir = dir.path();
    options.caller = caller;
    return options;
  }
  TempDir dir;
};

// A connected socket pair: the BBS's end, handed to the door, and the caller's.
struct SocketPair {
  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    bbs = fds[0];
    caller = fds[1];
    ::fcntl(caller, F_SETFL, ::fcntl(caller, F_GETFL) | O_NONBLOCK);
  }
  ~SocketPair() {
    ::close(bbs);
    ::close(caller);
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;

  // The caller types.
  void Type(std::string_view keys) const {
    while (!keys.empty()) {
      const ssize_t n = ::write(caller, keys.data(), keys.size());
      if (n <= 0) throw std::runtime_error("the caller's socket takes nothing");
      keys.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Reads what has come to the caller until `needle` is there after the mark, the door
  // (whose own output is gathered meanwhile) has ended, or the guard runs out.
  bool CallerGets(PtyProcess& door, std::string_view needle) {
    const auto deadline = std::chrono::steady_clock::now() + PtyProcess::kGuard;
    for (;;) {
      char chunk[4096];
      ssize_t n;
      while ((n = ::read(caller, chunk, sizeof chunk)) > 0) got.append(chunk, static_cast<std::size_t>(n));
      const std::size_t at = got.find(needle, mark);
      if (at != std::string::npos) {
        mark = at + needle.size();
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (door.Ended() || left.count() <= 0) return false;
      if (!door.WaitRound(left, caller)) return false;
    }
  }
  std::string_view Unread() const { return std::string_view(got).substr(mark); }

  int bbs = -1;
  int caller = -1;
  std::string got;
  std::size_t mark = 0;
};

// Bytes written on `from` arrive at `to` (a socket that blocks on neither side for long).
bool Carries(int from, int to, std::string_view bytes) {
  if (::write(from, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return false;
  std::string got;
  while (got.size() < bytes.size()) {
    pollfd p{to, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(PtyProcess::kGuard.count())) != 1) return false;
    char chunk[256];
    const ssize_t n = ::read(to, chunk, sizeof chunk);
    if (n <= 0) return false;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  return got == bytes;
}

bool SysopSees(PtyProcess& door, std::string_view text) {
  return door.WaitUntil([&] { return ScreenHas(door.Output(Stream::kSysop), text); });
}

TEST(Door32E2e, TelnetSocketOnTheHandleCarriesTheVisitAndStaysTheBbss) {
  SocketPair sockets;
  const std::string handle = std::to_string(sockets.bbs);
  // Node 7: no BRTR_COM7 is set, so the handle is the line.
  Door32Dir dir(Door32Sys{.type = "2", .handle = handle, .real_name = "Tess Telnet", .emulation = "1", .node = "7"});
  ProcessOptions options = dir.Options(CallerLine::kNone);
  options.handed_over_fds = {sockets.bbs};
  PtyProcess door(options);

  ASSERT_TRUE(sockets.CallerGets(door, " to continue <--")) << sockets.got << SysopRows(door);
  EXPECT_TRUE(sockets.got.starts_with(kWillEcho)) << "the door negotiates as a telnet server";
  EXPECT_NE(sockets.got.find("\x1b[1;"), std::string::npos) << "emulation 1 is ANSI";
  sockets.Type("\r");
  ASSERT_TRUE(sockets.CallerGets(door, "Enter Choice >>>")) << sockets.Unread();
  EXPECT_TRUE(SysopSees(door, " Tess Telnet")) << SysopRows(door);

  // The statistics: the emulation as the graphics, the comm type and handle as the port.
  door.WriteSysop(kF2);
  ASSERT_TRUE(sockets.CallerGets(door, "Please wait while the sysop performs a needed task.")) << sockets.Unread();
  EXPECT_TRUE(SysopSees(door, "Graphics Status: 1")) << SysopRows(door);
  EXPECT_TRUE(SysopSees(door, "Baud Rate:38400")) << SysopRows(door);
  EXPECT_TRUE(SysopSees(door, "COM Port: 2 " + handle)) << SysopRows(door);
  door.WriteSysop("x");
  ASSERT_TRUE(sockets.CallerGets(door, "will now resume.")) << sockets.Unread();

  sockets.Type("Q\r");
  ASSERT_TRUE(sockets.CallerGets(door, "Now Returning to BBS\r\n")) << sockets.Unread();
  EXPECT_EQ(door.WaitExit(), ExitedWith(0));
  // The door's last bytes, the caller's own colours back, may come after the farewell in a
  // write of their own: they are read before the BBS speaks on the socket.
  ASSERT_TRUE(sockets.CallerGets(door, "\x1b[0m")) << sockets.Unread();
  // The BBS's socket is still its own and still connected, both ways.
  EXPECT_TRUE(Carries(sockets.bbs, sockets.caller, "back at the BBS"));
  EXPECT_TRUE(Carries(sockets.caller, sockets.bbs, "hello BBS"));
}

TEST(Door32E2e, SerialLineOnTheHandleOrTheNodesSettingRunsAtTheCallersSpeed) {
  struct Case {
    const char* what;
    std::string node;
    std::string handle;
    int slave_at_fd;     // where the door gets the caller's pty, -1: only by BRTR_COM1's path
    bool put_back;       // the door hands back an inherited line as it found it
  };
  const std::vector<Case> cases = {
      {"the handle, node 2 without a setting", "2", "5", 5, true},
      {"BRTR_COM1 wins for node 1, the handle unused", "1", "99", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Door32Dir dir(Door32Sys{.type = "1", .handle = c.handle, .speed = "28800", .real_name = "Sam Serial",
                            .emulation = "0", .node = c.node});
    ProcessOptions options = dir.Options(CallerLine::kPty);  // BRTR_COM1 names the pty's slave
    options.caller_slave_at_fd = c.slave_at_fd;
    PtyProcess door(options);
    ASSERT_TRUE(door.WaitFor(Stream::kCaller, " to continue <--")) << door.Output(Stream::kCaller) << SysopRows(door);
    EXPECT_EQ(door.CallerRateNow(), 28800u);
    EXPECT_EQ(door.Output(Stream::kCaller).find("\x1b["), std::string::npos) << "emulation 0 has no colour";
    const std::optional<TtyModes> during = door.CallerModesNow();
    ASSERT_TRUE(during);
    EXPECT_FALSE(during->Canonical());
    door.WriteCaller("\r");
    ASSERT_TRUE(door.WaitFor(Stream::kCaller, "Enter Choice >>>")) << door.Unread(Stream::kCaller);
    door.WriteCaller("Q\r");
    ASSERT_TRUE(door.WaitFor(Stream::kCaller, "Now Returning to BBS\r\n")) << door.Unread(Stream::kCaller);
    EXPECT_EQ(door.WaitExit(), ExitedWith(0));
    EXPECT_TRUE(door.CallerLineStillUp());
    const std::optional<TtyModes> after = door.CallerModesNow();
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->HangUpOnClose());
    if (c.put_back) {
      // As the pty was made: cooked, echoing, at 38400.
      EXPECT_TRUE(after->Canonical());
      EXPECT_TRUE(after->Echo());
      EXPECT_EQ(door.CallerRateNow(), 38400u);
    }
  }
}

TEST(Door32E2e, ALineTheDoorCannotUseIsReportedAndLogged) {
  SocketPair not_a_terminal;
  struct Case {
    const char* what;
    Door32Sys drop;
  };
  const std::vector<Case> cases = {
      {"comm type 3", {.type = "3", .node = "7"}},
      {"a handle that is no number", {.type = "2", .handle = "five", .node = "7"}},
      {"a handle that is not open", {.type = "2", .handle = "42", .node = "7"}},
      {"a serial handle that is a socket", {.type = "1", .handle = std::to_string(not_a_terminal.bbs), .node = "7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Door32Dir dir(c.drop);
    ProcessOptions options = dir.Options(CallerLine::kNone);
    options.handed_over_fds = {not_a_terminal.bbs};
    PtyProcess door(options);
    EXPECT_EQ(door.WaitExit(), ExitedWith(1));
    EXPECT_EQ(RowText(ScreenOf(door.Output(Stream::kSysop)), 1), "Bad file name specified");
    const std::string log = ReadFile(dir.Path("door.ERR"));
    EXPECT_TRUE(log.starts_with("The Barterama Door ERROR 64 at line 2 on ")) << log;
  }
  // Nothing reached the socket the door refused.
  char byte;
  EXPECT_EQ(::read(not_a_terminal.caller, &byte, 1), -1);
}

// A descriptor the BBS names but did not hand over is refused before the door draws anything,
// even when its number has since become one of the door's own (its signal pipe takes 3 and 4).
TEST(Door32E2e, ADescriptorThatWasNotOpenAtTheStartIsABadFileName) {
  struct Case {
    const char* what;
    std::string com7;  // BRTR_COM7, for the drop file's node 7; empty: not set
    Door32Sys drop;
  };
  const std::vector<Case> cases = {
      {"BRTR_COM7=fd:3", "fd:3", {.type = "2", .handle = "3", .node = "7"}},
      {"BRTR_COM7=telnet:3", "telnet:3", {.type = "2", .handle = "3", .node = "7"}},
      {"BRTR_COM7=telnet:5", "telnet:5", {.type = "2", .handle = "3", .node = "7"}},
      {"a telnet handle 3", "", {.type = "2", .handle = "3", .node = "7"}},
      {"a telnet handle 5", "", {.type = "2", .handle = "5", .node = "7"}},
      {"a serial handle 3", "", {.type = "1", .handle = "3", .node = "7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Door32Dir dir(c.drop);
    ProcessOptions options = dir.Options(CallerLine::kNone);
    if (!c.com7.empty()) options.env = {{"BRTR_COM7", c.com7}};
    PtyProcess door(options);
    EXPECT_EQ(door.WaitExit(), ExitedWith(1));
    const std::string& sysop = door.Output(Stream::kSysop);
    EXPECT_EQ(RowText(ScreenOf(sysop.substr(0, sysop.find("barterama: "))), 1), "Bad file name specified") << SysopRows(door);
    const std::string log = ReadFile(dir.Path("door.ERR"));
    EXPECT_TRUE(log.starts_with("The Barterama Door ERROR 64 at line 2 on ")) << log;
    EXPECT_NE(sysop.find("barterama: ERROR 64 (Bad file name specified): descriptor "), std::string::npos);
  }
}

// The example configuration and DOOR32.SYS, as they stand: a local visit for the sysop.
TEST(Door32E2e, TheExampleFilesGiveALocalVisit) {
  TempDir dir;
  for (const char* name : {"door32.cfg", "DOOR32.SYS"}) {
    fs::copy_file(fs::path(BARTERAMA_SOURCE_DIR) / "examples" / name, fs::path(dir.path()) / name);
  }
  ProcessOptions options;
  options.argv = {BARTERAMA_BINARY, "door32.cfg"};
  options.work_dir = dir.path();
  PtyProcess door(options);
  ASSERT_TRUE(SysopSees(door, "to continue <--")) << SysopRows(door);
  EXPECT_TRUE(SysopSees(door, " Sam Sysop")) << SysopRows(door);
  door.WriteSysop("\r");
  ASSERT_TRUE(SysopSees(door, "Enter Choice >>>")) << SysopRows(door);
  door.WriteSysop(kF2);
  EXPECT_TRUE(SysopSees(door, "Baud Rate:Local")) << SysopRows(door);
  EXPECT_TRUE(SysopSees(door, "COM Port: 0 0")) << SysopRows(door);
  door.WriteSysop("x");
  ASSERT_TRUE(SysopSees(door, "has sucessfully resumed.")) << SysopRows(door);
  door.WriteSysop("Q\r");
  ASSERT_TRUE(SysopSees(door, "Now Returning to BBS")) << SysopRows(door);
  EXPECT_EQ(door.WaitExit(), ExitedWith(0));
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "door.ERR"));
  EXPECT_TRUE(fs::exists(fs::path(dir.path()) / "BRTR.BBS"));
}

}  // namespace
}  // namespace brtr::test
