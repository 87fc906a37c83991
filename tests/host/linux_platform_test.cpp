// Tests of the Linux host assembled: the sysop's display, its waits, keys and shell.
#include "host/linux_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/failure.h"
#include "screen/renderer.h"
#include "support/test_terminal.h"

namespace brtr {
namespace {

// Only a guard against a hung test; no test waits this long when it passes.
constexpr int kGuardMs = 5000;
constexpr TerminalSize kPtySize{30, 100};

// A pty pair: the slave is the sysop's terminal, the test reads the screen and types on the master.
struct Pty {
  explicit Pty(TerminalSize size = kPtySize) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(size.rows);
    ws.ws_col = static_cast<unsigned short>(size.cols);
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  }
  ~Pty() {
    ::close(master);
    ::close(slave);
  }
  termios Termios() const {
    termios t{};
    ::tcgetattr(slave, &t);
    return t;
  }
  bool Cooked() const { return (Termios().c_lflag & (ICANON | ECHO)) == (ICANON | ECHO); }
  bool Raw() const { return (Termios().c_lflag & (ICANON | ECHO)) == 0; }
  void Type(std::string_view bytes) const {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the door has drawn, read until `done` holds or the guard runs out.
  std::string ReadUntil(const std::function<bool(const std::string&)>& done) const {
    std::string out;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
    while (!done(out)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          guard - std::chrono::steady_clock::now());
      pollfd p{master, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char chunk[4096];
      const ssize_t n = ::read(master, chunk, sizeof chunk);
      if (n <= 0) break;
      out.append(chunk, static_cast<std::size_t>(n));
    }
    return out;
  }
  std::string ReadBytes(std::size_t size) const {
    return ReadUntil([size](const std::string& s) { return s.size() >= size; });
  }
  // Everything the door wrote before now: the test's own marker, written on the slave after
  // the door's bytes, ends it.
  std::string ReadAllWritten() const {
    static constexpr std::string_view kMarker = "<end of test output>";
    EXPECT_EQ(::write(slave, kMarker.data(), kMarker.size()), static_cast<ssize_t>(kMarker.size()));
    std::string out = ReadUntil([](const std::string& s) { return s.ends_with(kMarker); });
    EXPECT_TRUE(out.ends_with(kMarker)) << "marker never arrived";
    if (out.ends_with(kMarker)) out.resize(out.size() - kMarker.size());
    return out;
  }

  int master = -1;
  int slave = -1;
};

LinuxOptions OnPty(const Pty& pty, EnvLookup lookup = [](const char*) { return nullptr; }) {
  return LinuxOptions{pty.slave, pty.slave, std::move(lookup)};
}

EnvLookup Env(std::map<std::string, std::string> vars) {
  auto shared = std::make_shared<const std::map<std::string, std::string>>(std::move(vars));
  return [shared](const char* name) -> const char* {
    const auto it = shared->find(name);
    return it == shared->end() ? nullptr : it->second.c_str();
  };
}

// What a terminal shows after replaying `bytes`, or why it cannot be what `screen` shows.
::testing::AssertionResult Shows(std::string_view bytes, const Screen& screen, TerminalSize size) {
  TestTerminal terminal(size.rows, size.cols);
  terminal.Feed(bytes);
  std::string why;
  if (terminal.Matches(screen, &why)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << why;
}

// The end of every drawn session: the terminal's own colours, the cursor shown on the line
// below the door's area, or on a terminal without one on its last row, made blank.
std::string Goodbye(int rows) {
  if (rows > kScreenRows) return "\x1b[0m\x1b[?25h\x1b[26;1H";
  return "\x1b[0m\x1b[?25h\x1b[" + std::to_string(rows) + ";1H\x1b[2K";
}

// Wakes a wait that hangs (by a SIGWINCH, which the platform turns into a wake-up), so a
// broken wait fails the test instead of hanging it.
class Watchdog {
 public:
  Watchdog()
      : thread_([this] {
          std::unique_lock lock(mutex_);
          if (!done_.wait_for(lock, std::chrono::milliseconds(kGuardMs), [this] { return stop_; })) {
            fired_ = true;
            ::kill(::getpid(), SIGWINCH);
          }
        }) {}
  ~Watchdog() { Stop(); }
  // True when the guard had to wake the test.
  bool Stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    done_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool stop_ = false;
  bool fired_ = false;
  std::thread thread_;
};

// Keys the sysop's keyboard gives, waiting for each as the door does.
std::vector<PcKey> ReadKeys(Platform& p, std::size_t count) {
  std::vector<PcKey> keys;
  Watchdog watchdog;
  const auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
  while (keys.size() < count && std::chrono::steady_clock::now() < guard) {
    p.waiter.WaitForInput(kGuardMs, nullptr);
    while (std::optional<PcKey> key = p.keyboard.ReadKey()) keys.push_back(*key);
  }
  EXPECT_FALSE(watchdog.Stop()) << "a wait did not return";
  return keys;
}

// The caller's line over a pipe: only its descriptor matters to a wait.
class PipeLine final : public SerialLine {
 public:
  explicit PipeLine(int fd) : fd_(fd) {}
  bool HasInput() override { return false; }
  std::uint8_t ReadByte() override { return 0; }
  void Send(std::string_view) override {}
  bool CarrierPresent() override { return true; }
  void Close() override {}
  int PollFd() const override { return fd_; }

 private:
  int fd_;
};

struct Pipe {
  Pipe() {
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  }
  ~Pipe() {
    ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
  }
  void CloseWriter() {
    ::close(fds[1]);
    fds[1] = -1;
  }
  int fds[2];
};

TEST(LinuxDisplayTest, DrawsNothingBeforeTheFirstFlushThenTheWholeScreenThenDiffs) {
  Pty pty;
  std::string drawn;
  {
    LinuxPlatform host(OnPty(pty));
    Screen& screen = host.platform().screen;
    screen.SetColor(14, 1);
    screen.Write("Welcome to the swap meet");
    EXPECT_TRUE(pty.Cooked()) << "the terminal was changed before the first drawing";

    host.platform().display.Flush();
    // Anything sent before the drawing would come ahead of it.
    const std::string full = RenderFull(screen, kPtySize);
    drawn = pty.ReadBytes(full.size());
    EXPECT_EQ(drawn, full);
    EXPECT_TRUE(pty.Raw());
    EXPECT_NE(::fcntl(pty.slave, F_GETFL) & O_NONBLOCK, 0);

    const Screen before = screen;
    screen.Locate(10, 40);
    screen.Put('X');
    host.platform().display.Flush();
    const std::string diff = RenderDiff(before, screen, kPtySize);
    const std::string update = pty.ReadBytes(diff.size());
    EXPECT_EQ(update, diff);
    EXPECT_LT(update.size(), 40u) << "one changed cell is a small drawing";
    drawn += update;
    EXPECT_TRUE(Shows(drawn, screen, kPtySize));

    // Nothing changed: nothing drawn.
    host.platform().display.Flush();
    EXPECT_EQ(pty.ReadAllWritten(), "");
    screen.Write("!");
  }
  // The last change is drawn, then the terminal is handed back as it was.
  const std::string ending = pty.ReadAllWritten();
  EXPECT_TRUE(ending.ends_with(Goodbye(kPtySize.rows))) << ending;
  EXPECT_NE(ending.find('!'), std::string::npos);
  EXPECT_TRUE(pty.Cooked());
  EXPECT_EQ(::fcntl(pty.slave, F_GETFL) & O_NONBLOCK, 0);
}

TEST(LinuxDisplayTest, TheLastPictureStaysWholeWithTheCursorBelowIt) {
  for (const int rows : {24, 25, 26, 40}) {
    SCOPED_TRACE(rows);
    const TerminalSize size{rows, 80};
    Pty pty(size);
    std::string picture;
    {
      LinuxPlatform host(OnPty(pty));
      host.platform().screen.Write("A failure report on the top row");
      host.platform().display.Flush();
      picture = pty.ReadBytes(RenderFull(host.platform().screen, size).size());
    }
    const std::string out = pty.ReadAllWritten();
    EXPECT_EQ(out, Goodbye(rows)) << "nothing scrolls the picture: " << ::testing::PrintToString(out);
  }
}

TEST(LinuxDisplayTest, ATerminalThatTakesNothingNeverHoldsTheDoorUpAndGetsTheLatestPictureLater) {
  Pty pty;
  LinuxPlatform host(OnPty(pty));
  Platform& p = host.platform();
  // The sysop's terminal reads nothing (Scroll Lock): its buffer fills within a few drawings.
  const auto start = std::chrono::steady_clock::now();
  for (int frame = 0; frame < 100; ++frame) {
    for (int row = 1; row <= 23; ++row) {
      p.screen.Locate(row, 1);
      p.screen.Write(std::string(80, static_cast<char>('a' + (frame + row) % 26)));
    }
    p.display.Flush();
  }
  // Every drawing used to wait a second for it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "the drawings waited";

  // Reading again, the terminal gets the rest of the drawing in flight, then the latest picture.
  TestTerminal term(kPtySize.rows, kPtySize.cols);
  std::string why;
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!term.Matches(p.screen, &why) && std::chrono::steady_clock::now() < guard) {
    char chunk[65536];
    const ssize_t n = ::read(pty.master, chunk, sizeof chunk);
    if (n > 0) term.Feed(std::string_view(chunk, static_cast<std::size_t>(n)));
    p.waiter.WaitForInput(10, nullptr);
  }
  EXPECT_TRUE(term.Matches(p.screen, &why)) << why;
}

TEST(LinuxDisplayTest, APlatformNeverFlushedLeavesTheTerminalAlone) {
  Pty pty;
  const termios before = pty.Termios();
  {
    LinuxPlatform host(OnPty(pty));
    host.platform().screen.Write("never shown");
  }
  EXPECT_EQ(pty.ReadAllWritten(), "");
  EXPECT_EQ(pty.Termios().c_lflag, before.c_lflag);
}

TEST(LinuxDisplayTest, WithoutATerminalTheModelRunsAndNothingIsWritten) {
  Pipe out;
  Pipe in;
  {
    LinuxPlatform host(LinuxOptions{in.fds[0], out.fds[1], nullptr});
    Platform& p = host.platform();
    p.screen.Write("hello");
    p.display.Flush();
    p.display.Update();
    p.waiter.WaitForInput(0, nullptr);
    p.shell.RunInteractive();
    EXPECT_EQ(p.screen.RowText(1).substr(0, 5), "hello");
    EXPECT_EQ(p.screen.Col(), 6);
  }
  out.CloseWriter();
  char byte;
  EXPECT_EQ(::read(out.fds[0], &byte, 1), 0) << "something was written to a non-terminal";
  EXPECT_EQ(::fcntl(in.fds[0], F_GETFL) & O_NONBLOCK, 0);
}

TEST(LinuxDisplayTest, AResizeRedrawsTheWholeScreenAtTheNewSize) {
  Pty pty;
  LinuxPlatform host(OnPty(pty));
  Platform& p = host.platform();
  p.screen.Write("before the resize");
  p.display.Flush();
  pty.ReadBytes(RenderFull(p.screen, kPtySize).size());

  const TerminalSize small{20, 60};
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(small.rows);
  ws.ws_col = static_cast<unsigned short>(small.cols);
  ASSERT_EQ(::ioctl(pty.master, TIOCSWINSZ, &ws), 0);
  // The pty is not the test's controlling terminal, so the kernel sends no SIGWINCH itself.
  ::raise(SIGWINCH);
  p.screen.Locate(3, 70);  // outside the new size
  p.screen.Write("*");
  {
    Watchdog watchdog;
    // The wait draws first, then returns for the resize.
    p.waiter.WaitForInput(std::nullopt, nullptr);
    EXPECT_FALSE(watchdog.Stop()) << "the resize did not end the wait";
  }
  const std::string full = RenderFull(p.screen, small);
  const std::string out = pty.ReadBytes(full.size());
  EXPECT_EQ(out, full);
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
  EXPECT_TRUE(Shows(out, p.screen, small));
}

TEST(LinuxKeyboardTest, DecodesTheSysopsKeys) {
  struct Case {
    std::string typed;
    std::vector<PcKey> keys;
  };
  const std::vector<Case> cases = {
      {"ab\x1b[A\x7f", {CharKey('a'), CharKey('b'), ExtendedKey(scan::kUp), CharKey(8)}},
      {"\x1b[3~\x1bOP", {ExtendedKey(scan::kDelete), ExtendedKey(scan::kF1)}},
      // A lone Escape is settled by its timeout, which the wait watches.
      {"\x1b", {CharKey(27)}},
  };
  Pty pty;
  LinuxPlatform host(OnPty(pty));
  Platform& p = host.platform();
  // Keys typed before the terminal is raw would meet its line editing.
  p.display.Flush();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.typed));
    pty.Type(c.typed);
    EXPECT_EQ(ReadKeys(p, c.keys.size()), c.keys);
  }
  EXPECT_FALSE(p.keyboard.ReadKey());
}

TEST(LinuxKeyboardTest, AHotKeyIsMarkedPendingAndNeverRead) {
  Pty pty;
  LinuxPlatform host(OnPty(pty));
  Platform& p = host.platform();
  KeyQueue& keys = p.keyboard.Keys();
  const int f10 = keys.DefineHotKey([](const PcKey& key) { return key == ExtendedKey(scan::kF10); });
  keys.SetEnabled(f10, true);
  p.display.Flush();
  pty.Type("x\x1b[21~y");
  EXPECT_EQ(ReadKeys(p, 2), (std::vector<PcKey>{CharKey('x'), CharKey('y')}));
  EXPECT_TRUE(keys.Pending(f10));

  // A pending hot key ends a wait at once, even one without a limit.
  {
    Watchdog watchdog;
    p.waiter.WaitForInput(std::nullopt, nullptr);
    EXPECT_FALSE(watchdog.Stop());
  }
  // Not while its own handler runs, nor in a wait that serves no hot key: those waits go on
  // until their time is up.
  for (const bool suspended : {true, false}) {
    SCOPED_TRACE(suspended ? "suspended" : "a wait without hot keys");
    keys.SetSuspended(f10, suspended);
    const auto start = std::chrono::steady_clock::now();
    p.waiter.WaitForInput(100, nullptr, /*hot_keys=*/suspended);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
  }
  keys.SetSuspended(f10, false);
}

TEST(LinuxKeyboardTest, KeysPressedWhileTheDoorWritesAreTakenInAsItWrites) {
  Pty pty;
  LinuxPlatform host(OnPty(pty));
  Platform& p = host.platform();
  KeyQueue& keys = p.keyboard.Keys();
  const int f2 = keys.DefineHotKey([](const PcKey& key) { return key == ExtendedKey(scan::kF2); });
  keys.SetEnabled(f2, true);
  p.display.Flush();
  pty.Type("\x1bOQ");
  pollfd arrived{pty.slave, POLLIN, 0};
  ASSERT_EQ(::poll(&arrived, 1, 5000), 1);
  // No wait and no key reading: the door only writes its screen.
  p.screen.Write(".");
  p.display.Update();
  EXPECT_TRUE(keys.Pending(f2));
}

TEST(LinuxKeyboardTest, AKeyboardIsPresentUntilItsTerminalGoes) {
  Pty pty;
  LinuxPlatform host(OnPty(pty));
  Platform& p = host.platform();
  p.display.Flush();
  EXPECT_TRUE(p.keyboard.Present());
  ::close(pty.master);
  pty.master = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // for the Pty's destructor
  p.waiter.WaitForInput(1000, nullptr);
  EXPECT_FALSE(p.keyboard.Present());
}

TEST(LinuxKeyboardTest, ATerminalThatHangsUpEndsTheWaitAndIsLeftAlone) {
  Pty pty;
  LinuxPlatform host(OnPty(pty));
  Platform& p = host.platform();
  p.display.Flush();
  pty.ReadBytes(RenderFull(p.screen, kPtySize).size());
  ::close(pty.master);
  pty.master = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // for the Pty's destructor
  Watchdog watchdog;
  p.waiter.WaitForInput(std::nullopt, nullptr);
  EXPECT_FALSE(watchdog.Stop()) << "the hang-up did not end the wait";
  EXPECT_FALSE(p.keyboard.ReadKey());
  // Drawing on a terminal that is gone returns, and so does the final drawing.
  p.screen.Write("nobody sees this");
  p.display.Flush();
  p.waiter.WaitForInput(0, nullptr);
}

TEST(LinuxWaiterTest, ReturnsOnTimeoutKeyOrLine) {
  Pty pty;
  Pipe line_pipe;
  PipeLine line(line_pipe.fds[0]);
  LinuxPlatform host(OnPty(pty));
  Platform& p = host.platform();
  p.display.Flush();

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::optional<long long> timeout;
    SerialLine* line;
    std::function<void()> check;
  };
  const std::vector<Case> cases = {
      {"timeout", [] {}, 20, nullptr, [] {}},
      {"zero timeout", [] {}, 0, &line, [] {}},
      {"line", [&] { ASSERT_EQ(::write(line_pipe.fds[1], "c", 1), 1); }, std::nullopt, &line,
       [&] {
         char byte = 0;
         EXPECT_EQ(::read(line_pipe.fds[0], &byte, 1), 1);
       }},
      {"key", [&] { pty.Type("k"); }, std::nullopt, &line,
       [&] { EXPECT_EQ(p.keyboard.ReadKey(), CharKey('k')); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    Watchdog watchdog;
    p.waiter.WaitForInput(c.timeout, c.line);
    EXPECT_FALSE(watchdog.Stop()) << "the wait did not return";
    EXPECT_FALSE(p.waiter.TerminationRequested());
    c.check();
  }
}

TEST(LinuxWaiterTest, TerminationSignalsEndWaitsAndHandlersAreRestored) {
  for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(sig);
    struct sigaction before {};
    ::sigaction(sig, nullptr, &before);
    struct sigaction pipe_before {};
    ::sigaction(SIGPIPE, nullptr, &pipe_before);
    {
      Pty pty;
      LinuxPlatform host(OnPty(pty));
      Platform& p = host.platform();
      EXPECT_FALSE(p.waiter.TerminationRequested());
      struct sigaction pipe_now {};
      ::sigaction(SIGPIPE, nullptr, &pipe_now);
      EXPECT_EQ(pipe_now.sa_handler, SIG_IGN);

      ::raise(sig);
      EXPECT_TRUE(p.waiter.TerminationRequested());
      Watchdog watchdog;
      p.waiter.WaitForInput(std::nullopt, nullptr);
      p.waiter.WaitForInput(std::nullopt, nullptr);  // and every wait after it
      EXPECT_FALSE(watchdog.Stop());
    }
    struct sigaction after {};
    ::sigaction(sig, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    ::sigaction(SIGPIPE, nullptr, &after);
    EXPECT_EQ(after.sa_handler, pipe_before.sa_handler);
  }
}

TEST(LinuxWaiterTest, ANewPlatformStartsWithoutATerminationRequest) {
  Pty pty;
  {
    LinuxPlatform host(OnPty(pty));
    ::raise(SIGTERM);
    EXPECT_TRUE(host.platform().waiter.TerminationRequested());
  }
  LinuxPlatform next(OnPty(pty));
  EXPECT_FALSE(next.platform().waiter.TerminationRequested());
}

TEST(LinuxPlatformDeathTest, AFatalSignalRestoresTheTerminal) {
  // The child of a "fast" death test draws on this test's pty.
  for (const int sig : {SIGABRT, SIGSEGV}) {
    SCOPED_TRACE(sig);
    Pty pty;
    EXPECT_EXIT(
        {
          LinuxPlatform host(OnPty(pty));
          host.platform().display.Flush();
          ::raise(sig);
        },
        ::testing::KilledBySignal(sig), "");
    const std::string out = pty.ReadAllWritten();
    EXPECT_TRUE(out.ends_with("\x1b[0m\x1b[?25h\r\n")) << ::testing::PrintToString(out);
    EXPECT_TRUE(pty.Cooked());
  }
}

// Standard input and output of the test process put on a pty for a while.
class StdioOnPty {
 public:
  explicit StdioOnPty(const Pty& pty) : saved_in_(::dup(0)), saved_out_(::dup(1)) {
    ::dup2(pty.slave, 0);
    ::dup2(pty.slave, 1);
  }
  ~StdioOnPty() {
    ::dup2(saved_in_, 0);
    ::dup2(saved_out_, 1);
    ::close(saved_in_);
    ::close(saved_out_);
  }

 private:
  int saved_in_;
  int saved_out_;
};

TEST(LinuxPlatformTest, OpeningAStdioLineHandsTheTerminalBack) {
  Pty sysop;
  Pty caller;
  // The caller's line is named stdio only once the screen has been drawn (a door told of
  // it at the start never draws at all).
  bool stdio_named = false;
  LinuxPlatform host(OnPty(sysop, [&stdio_named](const char* name) -> const char* {
    if (std::string_view(name) == "SHELL") return "/bin/false";
    return stdio_named && std::string_view(name) == "BRTR_COM1" ? "stdio" : nullptr;
  }));
  Platform& p = host.platform();
  p.screen.Write("opening the line");
  p.display.Flush();
  stdio_named = true;
  const std::string full = RenderFull(p.screen, kPtySize);
  EXPECT_EQ(sysop.ReadBytes(full.size()), full);
  {
    StdioOnPty stdio(caller);
    std::unique_ptr<SerialLine> line = p.ports.Open({"COM1", "38400", ",N,8,1,CS,DS,CD"});
    line->Close();
  }
  EXPECT_EQ(sysop.ReadAllWritten(), Goodbye(kPtySize.rows));
  EXPECT_TRUE(sysop.Cooked());
  EXPECT_EQ(::fcntl(sysop.slave, F_GETFL) & O_NONBLOCK, 0);

  // From now on the sysop's terminal is neither drawn on, nor read, nor given a shell.
  p.screen.Write(" and more");
  p.display.Flush();
  p.shell.RunInteractive();
  p.waiter.WaitForInput(0, nullptr);
  EXPECT_EQ(sysop.ReadAllWritten(), "");
  sysop.Type("z\n");
  pollfd readable{sysop.slave, POLLIN, 0};
  ASSERT_EQ(::poll(&readable, 1, kGuardMs), 1);
  EXPECT_FALSE(p.keyboard.ReadKey());
  char typed[8] = {};
  EXPECT_EQ(::read(sysop.slave, typed, sizeof typed), 2) << "the keys were read by the door";
}

TEST(LinuxPlatformTest, DetachingBeforeTheFirstDrawingNeverTouchesTheTerminal) {
  Pty pty;
  {
    LinuxPlatform host(OnPty(pty));
    host.DetachLocalConsole();
    host.platform().display.Flush();
    host.platform().waiter.WaitForInput(0, nullptr);
    EXPECT_TRUE(pty.Cooked());
  }
  EXPECT_EQ(pty.ReadAllWritten(), "");
  EXPECT_TRUE(pty.Cooked());
}

TEST(LinuxPlatformTest, ABbsThatRunsItsCallersOnStdioNeverGetsTheLocalScreenDrawn) {
  Pty pty;
  {
    LinuxPlatform host(OnPty(pty, [](const char* name) -> const char* {
      return std::string_view(name) == "BRTR_COM2" ? "stdio" : nullptr;
    }));
    host.platform().screen.Write("File not found");  // a failure before the line is open
    host.platform().display.Flush();
  }
  EXPECT_EQ(pty.ReadAllWritten(), "");
  EXPECT_TRUE(pty.Cooked());
}

// A scratch directory, removed with what it holds.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/brtr_shell_XXXXXX";
    if (::mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = name;
  }
  ~TempDir() {
    for (const std::string& file : files_) ::unlink(file.c_str());
    ::rmdir(path_.c_str());
  }
  std::string File(const std::string& name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The words of `stty -a` output: its flags, "-" before those that are off.
std::set<std::string> Words(const std::string& text) {
  std::set<std::string> words;
  std::string word;
  for (const char ch : text + " ") {
    if (ch == ' ' || ch == '\n' || ch == ';' || ch == '\t') {
      if (!word.empty()) words.insert(word);
      word.clear();
    } else {
      word += ch;
    }
  }
  return words;
}

TEST(LinuxShellTest, RunsTheSysopsShellOnACookedTerminalAndComesBackRaw) {
  TempDir dir;
  const std::string marker = dir.File("marker");
  const std::string script = dir.File("shell.sh");
  {
    std::ofstream out(script);
    // The shell records the terminal it was given (its standard input's settings), and
    // interrupts the door as a Ctrl-C in the shell would.
    out << "#!/bin/sh\nstty -a > '" << marker << "'\nkill -INT $PPID\nexit 3\n";
  }
  ASSERT_EQ(::chmod(script.c_str(), 0700), 0);

  struct Case {
    std::string shell;
    bool runs;
  };
  for (const Case& c : {Case{script, true}, Case{dir.File("missing-shell"), false}}) {
    SCOPED_TRACE(c.shell);
    ::unlink(marker.c_str());
    Pty pty;
    LinuxPlatform host(OnPty(pty, Env({{"SHELL", c.shell}})));
    Platform& p = host.platform();
    p.screen.Write("before the shell");
    p.display.Flush();
    pty.ReadBytes(RenderFull(p.screen, kPtySize).size());
    // Written just before the shell: drawn before the shell starts.
    p.screen.Write(" Type EXIT");

    std::optional<int> failure;
    try {
      p.shell.RunInteractive();
    } catch (const DoorFailure& failed) {
      failure = failed.number;
    }
    const std::string settings = ReadFile(marker);
    if (c.runs) {
      EXPECT_EQ(failure, std::nullopt);
      const std::set<std::string> flags = Words(settings);
      EXPECT_TRUE(flags.contains("icanon") && flags.contains("echo")) << settings;
    } else {
      EXPECT_EQ(failure, failure::kFileNotFound) << "a shell that cannot start is the trap's";
      EXPECT_EQ(settings, "");
    }
    EXPECT_TRUE(pty.Raw());
    EXPECT_NE(::fcntl(pty.slave, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_FALSE(p.waiter.TerminationRequested()) << "the shell's interrupt ended the door";

    // The door's last picture stays for the shell, which gets the terminal's own colours and
    // a visible cursor where the door's cursor stood; afterwards the door's screen is drawn
    // again whole.
    p.display.Flush();
    const std::string out = pty.ReadAllWritten();
    const std::string full = RenderFull(p.screen, kPtySize);
    EXPECT_TRUE(out.starts_with("\x1b[1;18H\x1b[0;37;40mType\x1b[1;23HEXIT\x1b[0m\x1b[?25h\x1b[1;27H"))
        << ::testing::PrintToString(out);
    EXPECT_EQ(out.find("\x1b[2J"), out.size() - full.size() + 4) << "no clearing before the shell";
    EXPECT_TRUE(out.ends_with(full));

    // Once back, an interrupt asks the door to end again.
    ::raise(SIGINT);
    EXPECT_TRUE(p.waiter.TerminationRequested());
  }
}

}  // namespace
}  // namespace brtr
