// The sysop's console for a door that runs without a terminal of the sysop's: the door on a
// caller's stdio, and `barterama --list` and `barterama --attach` on ptys of their own.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "console/console.h"
#include "support/binary_for_anyone.h"
#include "support/door_e2e.h"

namespace brtr::test {
namespace {

namespace fs = std::filesystem;

const std::string kLegend = " [ALT-D]=Drop to DOS   [F10]=Return to BBS      [F7]=Chat     [F2]=User's Stats";
constexpr std::string_view kF7 = "\x1b[18~";
constexpr std::string_view kAltD = "\x1b" "d";
constexpr std::string_view kDetach = "\x1d";  // Ctrl+]

// A door on the caller's standard input and output, with no terminal of the sysop's, and the
// runtime directory its console is offered in.
struct ConsoleVisit {
  ConsoleVisit() {
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    ProcessOptions options = dir.Options({"door.cfg"}, CallerLine::kStdio);
    options.env = {{"XDG_RUNTIME_DIR", runtime.string()}};
    door = std::make_unique<PtyProcess>(options);
  }
  fs::path SocketDir() const { return runtime / "barterama"; }
  fs::path Socket() const { return SocketDir() / std::to_string(door->Pid()); }

  // `barterama <args>` as the sysop runs it, on a terminal of its own.
  std::unique_ptr<PtyProcess> Sysop(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {},
                                    int rows = 30, int cols = 100) const {
    ProcessOptions options;
    options.argv = {BARTERAMA_BINARY};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.work_dir = dir.dir.path();
    options.env = {{"XDG_RUNTIME_DIR", runtime.string()}};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.rows = rows;
    options.cols = cols;
    return std::make_unique<PtyProcess>(options);
  }
  std::string List() const {
    auto list = Sysop({"--list"});
    list->WaitExit();
    return list->Output(Stream::kSysop);
  }

  DoorDir dir;
  fs::path runtime = dir.Path("run");
  std::unique_ptr<PtyProcess> door;
};

// The row of a console's terminal, as it shows now.
std::string ViewerRow(PtyProcess& viewer, int row) { return RowText(ScreenOf(viewer.Output(Stream::kSysop)), row); }

testing::AssertionResult ViewerShows(PtyProcess& viewer, int row, const std::string& text) {
  if (viewer.WaitUntil([&] { return ViewerRow(viewer, row).find(text) != std::string::npos; })) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "row " << row << " never showed '" << text << "':\n" << SysopRows(viewer);
}

TEST(ConsoleE2e, ListShowsTheVisitAndAttachShowsItsScreenWithTheStatusRows) {
  ConsoleVisit v;
  ASSERT_TRUE(v.door->WaitFor(Stream::kCaller, " to continue <--"));
  // Made for the sysop alone.
  struct stat st {};
  ASSERT_EQ(::stat(v.SocketDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(v.Socket()));

  // 44 minutes left, or 43 once the start's minute has passed.
  const std::string visit = std::to_string(v.door->Pid()) + "\tCOM1\tJohn Q. Public\t2400\t4";
  std::string listed = v.List();
  EXPECT_TRUE(listed.starts_with(visit) && listed.ends_with("\tnot attached\r\n")) << listed;

  auto viewer = v.Sysop({"--attach"});
  EXPECT_TRUE(ViewerShows(*viewer, 17, "--> Press [ENTER] to continue <--"));
  EXPECT_TRUE(ViewerShows(*viewer, 24, " John Q. Public            The Barterama Door 1.52         (2400)"));
  EXPECT_EQ(ViewerRow(*viewer, 25), kLegend);
  // Drawn by the door's own renderer: nothing but its glyphs and codes.
  EXPECT_TRUE(ScreenOf(viewer->Output(Stream::kSysop)).Errors().empty());
  listed = v.List();
  EXPECT_TRUE(listed.starts_with(visit) && listed.ends_with("\tattached\r\n")) << listed;

  // The caller goes on; the console follows.
  v.door->WriteCaller("\r");
  EXPECT_TRUE(ViewerShows(*viewer, 14, "Enter Choice >>>"));
  v.door->WriteCaller("Q\r");
  ASSERT_TRUE(v.door->WaitFor(Stream::kCaller, "Now Returning to BBS"));
  EXPECT_EQ(v.door->WaitExit(), ExitedWith(0));
  // The visit ended: the console says so, and its terminal is as it was.
  EXPECT_TRUE(viewer->WaitFor(Stream::kSysop, "The visit has ended."));
  EXPECT_EQ(viewer->WaitExit(), ExitedWith(0));
  EXPECT_TRUE(*viewer->SysopModesNow() == viewer->SysopModesAtStart());
  EXPECT_FALSE(fs::exists(v.Socket())) << "the socket outlived the visit";
}

TEST(ConsoleE2e, TheConsolesKeysAreTheSysopsKeyboardAndCtrlBracketDetaches) {
  ConsoleVisit v;
  ASSERT_TRUE(v.door->WaitFor(Stream::kCaller, " to continue <--"));
  v.door->WriteCaller("\r");
  ASSERT_TRUE(v.door->WaitFor(Stream::kCaller, "Enter Choice >>>"));
  auto viewer = v.Sysop({"--attach"});
  ASSERT_TRUE(ViewerShows(*viewer, 14, "Enter Choice >>>"));

  // F7: the caller is in a chat with the sysop at the console.
  viewer->WriteSysop(kF7);
  ASSERT_TRUE(v.door->WaitFor(Stream::kCaller, "[Now in Chat Mode]"));
  EXPECT_TRUE(ViewerShows(*viewer, 17, "Sysop, press ESC to exit."));
  v.door->WriteCaller("hello sysop");
  EXPECT_TRUE(ViewerShows(*viewer, 20, "hello sysop"));
  viewer->WriteSysop("hello caller");
  EXPECT_TRUE(v.door->WaitFor(Stream::kCaller, "hello caller"));
  viewer->WriteSysop("\x1b");
  ASSERT_TRUE(v.door->WaitFor(Stream::kCaller, "[Chat Mode Ended]"));

  // Ctrl+] detaches; the visit goes on without a console.
  viewer->WriteSysop(kDetach);
  EXPECT_TRUE(viewer->WaitFor(Stream::kSysop, "Detached; the visit goes on."));
  EXPECT_EQ(viewer->WaitExit(), ExitedWith(0));
  EXPECT_TRUE(*viewer->SysopModesNow() == viewer->SysopModesAtStart());
  EXPECT_NE(v.List().find("\tnot attached"), std::string::npos);
  v.door->WriteCaller("I\r");
  EXPECT_TRUE(v.door->WaitFor(Stream::kCaller, "<< The Barterama Version 1.52 >>"));
  v.door->Signal(SIGTERM);
  v.door->WaitExit();
}

TEST(ConsoleE2e, AltDRunsTheShellOnTheConsolesTerminal) {
  ConsoleVisit v;
  const std::string shell = v.dir.Path("shell.sh").string();
  WriteFile(shell, "#!/bin/sh\ntty > '" + v.dir.Path("shell-ran").string() + "'\nexit 0\n");
  ::chmod(shell.c_str(), 0700);
  ASSERT_TRUE(v.door->WaitFor(Stream::kCaller, " to continue <--"));
  auto viewer = v.Sysop({"--attach"}, {{"SHELL", shell}});
  ASSERT_TRUE(ViewerShows(*viewer, 24, "John Q. Public"));
  viewer->WriteSysop(kAltD);
  EXPECT_TRUE(v.door->WaitFor(Stream::kCaller, "Sysop has dropped to DOS."));
  EXPECT_TRUE(v.door->WaitFor(Stream::kCaller, "Sysop has returned from DOS, You may now continue..."));
  // The shell had the console's terminal.
  const std::string tty = ReadFile(v.dir.Path("shell-ran"));
  EXPECT_TRUE(tty.starts_with("/dev/pts/")) << tty;
  EXPECT_TRUE(ViewerShows(*viewer, 25, "[ALT-D]=Drop to DOS"));
  viewer->WriteSysop(kDetach);
  EXPECT_EQ(viewer->WaitExit(), ExitedWith(0));
  v.door->Signal(SIGTERM);
  v.door->WaitExit();
}

TEST(ConsoleE2e, ASecondAttachTakesOverAndTheFirstIsTold) {
  ConsoleVisit v;
  ASSERT_TRUE(v.door->WaitFor(Stream::kCaller, " to continue <--"));
  auto first = v.Sysop({"--attach", std::to_string(v.door->Pid())});
  ASSERT_TRUE(ViewerShows(*first, 24, "John Q. Public"));
  auto second = v.Sysop({"--attach"}, {}, 24, 80);
  // An 80x24 terminal: the status rows keep its last two rows.
  EXPECT_TRUE(ViewerShows(*second, 24, "[ALT-D]=Drop to DOS"));
  EXPECT_TRUE(first->WaitFor(Stream::kSysop, "Another console has taken over this visit."));
  EXPECT_EQ(first->WaitExit(), ExitedWith(0));
  EXPECT_TRUE(*first->SysopModesNow() == first->SysopModesAtStart());
  // The viewer's own hang-up (its terminal closed) puts its terminal back too.
  second->Signal(SIGHUP);
  EXPECT_EQ(second->WaitExit(), ExitedWith(0));
  EXPECT_TRUE(*second->SysopModesNow() == second->SysopModesAtStart());
  v.door->Signal(SIGTERM);
  v.door->WaitExit();
}

// A connection to the visit's socket made as another user, past the directory's rights: the
// visit hangs up on it without a word.
TEST(ConsoleE2e, AConnectionFromAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to be another user";
  ConsoleVisit v;
  ASSERT_TRUE(v.door->WaitFor(Stream::kCaller, " to continue <--"));
  // The console command itself refuses a directory that others may enter.
  auto nobody = [&] {
    ProcessOptions options;
    options.argv = {BinaryForAnyone(BARTERAMA_BINARY), "--attach"};
    options.work_dir = "/";
    options.env = {{"XDG_RUNTIME_DIR", v.runtime.string()}};
    options.uid = 65534;
    options.gid = 65534;
    return std::make_unique<PtyProcess>(options);
  }();
  EXPECT_EQ(nobody->WaitExit(), ExitedWith(1));
  EXPECT_EQ(nobody->Output(Stream::kSysop).find("\x1b[2J"), std::string::npos) << "it was drawn on";

  // Past the rights on the directory and the socket, the visit asks who is calling.
  ASSERT_EQ(::chmod(v.dir.dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(v.runtime.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(v.SocketDir().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(v.Socket().c_str(), 0777), 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, v.Socket().c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
    const std::string hello = console::Frame(console::frame::kAttach, "25 80");
    // A visit quick to refuse may have closed the connection before the hello goes out.
    char buffer[1024];
    ssize_t n = ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    std::size_t total = 0;
    while (n >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0) total += static_cast<std::size_t>(n);
    const char got = total > 0 ? 'y' : 'n';
    ::_exit(::write(pipe_fds[1], &got, 1) == 1 ? 0 : 5);
  }
  ::close(pipe_fds[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  char got = '?';
  EXPECT_EQ(::read(pipe_fds[0], &got, 1), 1);
  ::close(pipe_fds[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(got, 'n') << "another user's connection got the screen";
  ASSERT_EQ(::chmod(v.SocketDir().c_str(), 0700), 0);
  EXPECT_NE(v.List().find("\tnot attached"), std::string::npos);
  v.door->Signal(SIGTERM);
  v.door->WaitExit();
}

// A connection to the visit's socket that says nothing, and when it was made.
struct SilentConnection {
  int fd = -1;
  std::chrono::steady_clock::time_point made;
};

SilentConnection ConnectSilently(const fs::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  SilentConnection silent{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0), std::chrono::steady_clock::now()};
  EXPECT_EQ(::connect(silent.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  return silent;
}

// How long after it was made the visit hung up on a connection; nothing if it did not within
// `guard`.
std::optional<std::chrono::milliseconds> HungUpAfter(const SilentConnection& silent, std::chrono::milliseconds guard) {
  pollfd p{silent.fd, POLLIN, 0};
  const auto until = std::chrono::steady_clock::now() + guard;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
    char byte;
    if (::recv(silent.fd, &byte, 1, MSG_DONTWAIT) == 0) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - silent.made);
    }
  }
}

TEST(ConsoleE2e, SilentConnectionsHideTheVisitFromNoOneAndAreHungUpOnAfterTwoSeconds) {
  ConsoleVisit v;
  ASSERT_TRUE(v.door->WaitFor(Stream::kCaller, " to continue <--"));
  std::vector<SilentConnection> silent;
  for (int i = 0; i < 6; ++i) silent.push_back(ConnectSilently(v.Socket()));

  const std::string listed = v.List();
  EXPECT_TRUE(listed.starts_with(std::to_string(v.door->Pid()) + "\tCOM1\tJohn Q. Public\t")) << listed;
  auto viewer = v.Sysop({"--attach"});
  EXPECT_TRUE(ViewerShows(*viewer, 24, "John Q. Public"));

  for (const SilentConnection& one : silent) {
    const std::optional<std::chrono::milliseconds> after = HungUpAfter(one, std::chrono::seconds(10));
    ASSERT_TRUE(after) << "a silent connection was kept";
    EXPECT_GE(after->count(), 1990) << "hung up on before its time";
    ::close(one.fd);
  }
  // The console stays.
  EXPECT_NE(v.List().find("\tattached"), std::string::npos);
  viewer->WriteSysop(kDetach);
  EXPECT_EQ(viewer->WaitExit(), ExitedWith(0));
  v.door->Signal(SIGTERM);
  v.door->WaitExit();
}

TEST(ConsoleE2e, TheSocketGoesWithTheVisitHoweverItEnds) {
  struct Case {
    std::string name;
    std::function<void(ConsoleVisit&)> end;
  };
  const Case cases[] = {
      {"quit", [](ConsoleVisit& v) { v.door->WriteCaller("\rQ\r"); }},
      {"carrier loss", [](ConsoleVisit& v) { v.door->HangUpCaller(); }},
      {"SIGTERM", [](ConsoleVisit& v) { v.door->Signal(SIGTERM); }},
      {"SIGQUIT", [](ConsoleVisit& v) { v.door->Signal(SIGQUIT); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleVisit v;
    ASSERT_TRUE(v.door->WaitFor(Stream::kCaller, " to continue <--"));
    ASSERT_TRUE(fs::exists(v.Socket()));
    c.end(v);
    v.door->WaitExit();
    EXPECT_FALSE(fs::exists(v.Socket()));
    EXPECT_EQ(v.List(), "");
  }
  // SIGKILL leaves the socket behind; the next --list removes it.
  ConsoleVisit v;
  ASSERT_TRUE(v.door->WaitFor(Stream::kCaller, " to continue <--"));
  v.door->Kill();
  EXPECT_TRUE(fs::exists(v.Socket()));
  EXPECT_EQ(v.List(), "");
  EXPECT_FALSE(fs::exists(v.Socket()));
}

TEST(ConsoleE2e, ADirectoryThatIsNotTheSysopsAloneLeavesTheVisitWithoutAConsole) {
  ConsoleVisit probe;  // for its paths only
  probe.door->Kill();
  DoorDir dir;
  const fs::path runtime = dir.Path("run");
  fs::create_directories(runtime / "barterama");
  ::chmod((runtime / "barterama").c_str(), 0777);
  ProcessOptions options = dir.Options({"door.cfg"}, CallerLine::kStdio);
  options.env = {{"XDG_RUNTIME_DIR", runtime.string()}};
  PtyProcess door(options);
  ASSERT_TRUE(door.WaitFor(Stream::kCaller, " to continue <--"));
  EXPECT_TRUE(door.WaitFor(Stream::kErrors, "no sysop's console for this visit"));
  EXPECT_NE(door.Output(Stream::kErrors).find("mode 0777"), std::string::npos) << door.Output(Stream::kErrors);
  EXPECT_FALSE(fs::exists(runtime / "barterama" / std::to_string(door.Pid())));
  door.WriteCaller("\rQ\r");
  EXPECT_TRUE(door.WaitFor(Stream::kCaller, "Now Returning to BBS"));
  EXPECT_EQ(door.WaitExit(), ExitedWith(0));
}

}  // namespace
}  // namespace brtr::test
