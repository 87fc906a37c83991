// The Linux host assembled: the sysop's terminal, keyboard, console, line, clock and shell behind one poll().
#include "host/linux_platform.h"
#include "platform/termination.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/console_server.h"
#include "platform/failure.h"
#include "screen/key_decoder.h"
#include "screen/picture_sink.h"
#include "screen/renderer.h"
#include "platform/shell.h"

namespace brtr {
namespace {

// The screen is drawn at least this often while output goes on without a wait.
constexpr long long kUpdateIntervalMs = 200;
// While the door writes without waiting, the sysop's keyboard is read this often, so that a
// hot key pressed in the middle of a screen or of the ad-file work is marked at once.
constexpr long long kBusyKeyReadMs = 10;
// A wait on a line whose carrier only shows on a modem line looks again this often.
constexpr long long kCarrierPollMs = 1000;
// How long the door, as it ends or hands the terminal to the shell, waits for a sysop's
// terminal that takes no output; during the visit it never waits for it at all.
constexpr int kLastDrawingMs = 1000;
// The most one read from the sysop's keyboard takes in.
constexpr std::size_t kKeyChunk = 256;

constexpr std::string_view kResetAttributes = "\x1b[0m\x1b[?25h";
constexpr std::string_view kCrashReset = "\x1b[0m\x1b[?25h\r\n";

// BRTR_COM1 to BRTR_COM99 are looked at for a caller on stdio.
constexpr int kHighestComPort = 99;

constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGINT};
// The door's own faults: the sysop's terminal is put back, then the signal does its work.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
// Signals that end a process unless it handles them: the same, unless the BBS started the door
// with them ignored (the real-time signals are added at run time).
constexpr int kEndingSignals[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                                  SIGXCPU, SIGPWR,  SIGIO,   SIGSTKFLT};

// What the signal handlers share with the door. Only one LinuxPlatform exists at a time.
volatile sig_atomic_t g_terminate = 0;
volatile sig_atomic_t g_resize = 0;
int g_wake_fd = -1;  // write end of the self-pipe
// The terminal a crash must put back: termios of the keyboard, attributes of the screen.
volatile sig_atomic_t g_restore_termios = 0;
int g_termios_fd = -1;
termios g_saved_termios{};
volatile sig_atomic_t g_reset_screen = 0;
int g_screen_fd = -1;
bool g_installed = false;
// The console's socket, removed even when a fatal signal ends the door.
char g_console_socket[108] = {};

long long MonotonicMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void Wake() {
  if (g_wake_fd < 0) return;
  const char byte = 1;
  const ssize_t written = ::write(g_wake_fd, &byte, 1);
  (void)written;  // a full pipe already holds a wake-up
}

extern "C" void OnTerminationSignal(int) {
  const int saved_errno = errno;
  g_terminate = 1;
  Wake();
  errno = saved_errno;
}

extern "C" void OnResizeSignal(int) {
  const int saved_errno = errno;
  g_resize = 1;
  Wake();
  errno = saved_errno;
}

// Puts the sysop's terminal back, then dies of the signal as if no handler were there.
extern "C" void OnFatalSignal(int sig) {
  if (g_console_socket[0] != '\0') ::unlink(g_console_socket);
  // Written while output processing is still off, so the terminal gets exactly these bytes.
  if (g_reset_screen) {
    const ssize_t written = ::write(g_screen_fd, kCrashReset.data(), kCrashReset.size());
    (void)written;
  }
  if (g_restore_termios) ::tcsetattr(g_termios_fd, TCSANOW, &g_saved_termios);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}


TerminalSize QuerySize(int fd) {
  winsize ws{};
  TerminalSize size;
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    size.rows = ws.ws_row;
    size.cols = ws.ws_col;
  }
  return size;
}

void AppendCursorTo(std::string& out, int row, int col) {
  out += "\x1b[" + std::to_string(row) + ';' + std::to_string(col) + 'H';
}

void Install(int sig, void (*handler)(int), int flags, struct sigaction* old) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  ::sigaction(sig, &action, old);
}

}  // namespace

struct LinuxPlatform::Impl {
  // The pieces of the Platform, each handing its work to the Impl that owns the terminal.
  class ConsoleDisplay final : public Display {
   public:
    explicit ConsoleDisplay(Impl& impl) : impl_(impl) {}
    void Flush() override { impl_.Flush(); }
    void Update() override { impl_.Update(); }

   private:
    Impl& impl_;
  };

  class ConsoleKeyboard final : public Keyboard {
   public:
    explicit ConsoleKeyboard(Impl& impl) : impl_(impl) {}
    void Pump() override { impl_.Pump(); }
    bool Present() const override {
      return (impl_.KeyboardOn() && impl_.raw) || (impl_.console_server && impl_.console_server->Attached());
    }

   private:
    Impl& impl_;
  };

  class PollWaiter final : public Waiter {
   public:
    explicit PollWaiter(Impl& impl) : impl_(impl) {}
    void WaitForInput(std::optional<long long> timeout_ms, SerialLine* line, bool hot_keys) override {
      impl_.Wait(timeout_ms, line, hot_keys);
    }
    void WaitForOutput(std::optional<long long> timeout_ms, SerialLine* line) override {
      impl_.WaitForOutput(timeout_ms, line);
    }
    bool TerminationRequested() override { return g_terminate != 0; }

   private:
    Impl& impl_;
  };

  class LocalShell final : public Shell {
   public:
    explicit LocalShell(Impl& impl) : impl_(impl) {}
    void RunInteractive() override { impl_.RunShell(); }

   private:
    Impl& impl_;
  };

  // What the door tells the sysop's console of the visit.
  class AttachableConsole final : public Console {
   public:
    explicit AttachableConsole(Impl& impl) : impl_(impl) {}
    void Describe(std::function<VisitInfo()> describe) override {
      if (impl_.console_server) impl_.console_server->Describe(std::move(describe));
    }

   private:
    Impl& impl_;
  };

  // A caller on stdio takes the sysop's terminal away before the line is opened.
  class ConsoleAwarePorts final : public SerialPorts {
   public:
    explicit ConsoleAwarePorts(Impl& impl) : impl_(impl), ports_(impl.options.lookup, impl.options.open_at_start) {}
    std::unique_ptr<SerialLine> Open(const LineSettings& settings) override {
      if (ResolveLine(settings, impl_.options.lookup).kind == LineEndpoint::Kind::kStdio) {
        impl_.Detach();
      }
      return ports_.Open(settings);
    }

   private:
    Impl& impl_;
    LinuxSerialPorts ports_;
  };

  explicit Impl(LinuxOptions opts);
  ~Impl();

  void Flush();
  void Update();
  void Pump();
  void Wait(std::optional<long long> timeout_ms, SerialLine* line, bool hot_keys);
  void WaitForOutput(std::optional<long long> timeout_ms, SerialLine* line);
  bool Look(std::optional<long long> timeout_ms, SerialLine* line);
  void RunShell();
  void Detach();

  bool DisplayOn() const { return screen_is_tty && !detached && !(terminal_sink && terminal_sink->Broken()); }
  bool KeyboardOn() const { return keys_are_tty && !detached && !keyboard_dead; }
  bool Attached() const { return console_server && console_server->Attached(); }
  void StartConsole();
  void EnterRaw();
  void LeaveRaw();
  void Restore();
  void InstallSignals();
  void OfferConsole();
  void RestoreSignals();
  void DrainWakeups();

  LinuxOptions options;
  bool screen_is_tty;
  bool keys_are_tty;
  bool detached = false;
  bool keyboard_dead = false;

  // The console starts at the first drawing: termios saved, raw mode, non-blocking keys.
  bool started = false;
  bool raw = false;
  termios saved_termios{};
  int saved_fl = -1;
  int saved_out_fl = -1;

  // The sysop's terminal, once the console has started: a terminal that takes nothing (Scroll
  // Lock, a frozen ssh session) is written to as it takes more, never waited for.
  std::optional<PictureSink> terminal_sink;
  long long last_flush_ms;
  long long last_key_read_ms = 0;

  KeyDecoder decoder;
  // The console a sysop attaches with `barterama --attach`, when one is offered; the shell of
  // an Alt+D runs on the terminal whose keyboard pressed it.
  std::optional<ConsoleServer> console_server;
  bool hot_key_from_console = false;
  // The last key came from the attached console: its echo is drawn there first.
  bool console_typed_last = false;
  std::vector<pollfd> poll_fds;  // kept, so a wait allocates nothing
  int wake_read = -1;
  int wake_write = -1;
  struct sigaction old_pipe {};
  struct sigaction old_winch {};
  struct sigaction old_termination[std::size(kTerminationSignals)]{};
  struct sigaction old_fatal[std::size(kFatalSignals)]{};
  struct sigaction old_xfsz {};
  std::vector<std::pair<int, struct sigaction>> old_ending;

  Screen screen;
  ConsoleDisplay display{*this};
  ConsoleKeyboard keyboard{*this};
  ConsoleAwarePorts ports{*this};
  SystemClock clock;
  PollWaiter waiter{*this};
  LocalShell shell{*this};
  AttachableConsole console{*this};
  Platform platform{screen, display, keyboard, ports, clock, waiter, shell, console};
};

LinuxPlatform::Impl::Impl(LinuxOptions opts)
    : options(std::move(opts)),
      screen_is_tty(::isatty(options.out_fd) == 1),
      keys_are_tty(::isatty(options.in_fd) == 1),
      // The first timed drawing comes a moment after start, leaving the door time to learn
      // whether its caller is on stdio.
      last_flush_ms(MonotonicMs()) {
  assert(!g_installed && "one LinuxPlatform at a time");
  g_installed = true;
  // A BBS that puts its caller on the door's standard input and output says so with
  // BRTR_COMn=stdio: that terminal is the caller's, and no local screen is ever drawn on it,
  // not even a failure report from before the line is open.
  if (options.lookup) {
    for (int n = 1; n <= kHighestComPort && !detached; ++n) {
      const char* value = options.lookup(("BRTR_COM" + std::to_string(n)).c_str());
      if (value != nullptr && std::string_view(value) == "stdio") detached = true;
    }
  }
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    wake_read = fds[0];
    wake_write = fds[1];
  }
  InstallSignals();
  if (options.offer_console) OfferConsole();
}

// A directory that is not the user's alone leaves the visit without a console, said on
// standard error (the BBS's log), as tmux refuses such a socket directory.
void LinuxPlatform::Impl::OfferConsole() {
  const std::string dir = console::Directory(options.lookup);
  std::optional<std::string> problem = console::CheckDirectory(dir, /*create=*/true);
  if (!problem) {
    console_server.emplace(dir, keyboard.Keys(), [this] { hot_key_from_console = true; });
    if (!console_server->Listening()) {
      problem = console_server->Problem();
      console_server.reset();
    }
  }
  if (problem) {
    const std::string text = "barterama: no sysop's console for this visit: " + *problem + "\n";
    const ssize_t written = ::write(2, text.data(), text.size());
    (void)written;
    return;
  }
  const std::string& path = console_server->Path();
  std::memcpy(g_console_socket, path.c_str(), std::min(path.size() + 1, sizeof g_console_socket - 1));
}

LinuxPlatform::Impl::~Impl() {
  if (started && !detached) {
    Flush();
    Restore();
  }
  console_server.reset();
  g_console_socket[0] = '\0';
  RestoreSignals();
  if (wake_read >= 0) ::close(wake_read);
  if (wake_write >= 0) ::close(wake_write);
  g_installed = false;
  // The signal that ended this platform's visit asks nothing of whatever runs after it.
  g_terminate = 0;
}

void LinuxPlatform::Impl::InstallSignals() {
  g_terminate = 0;
  g_resize = 0;
  g_wake_fd = wake_write;
  g_restore_termios = 0;
  g_reset_screen = 0;
  g_termios_fd = options.in_fd;
  g_screen_fd = options.out_fd;

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  // No SA_RESTART: a signal ends the wait it arrives in.
  for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i) {
    Install(kTerminationSignals[i], OnTerminationSignal, 0, &old_termination[i]);
  }
  Install(SIGWINCH, OnResizeSignal, 0, &old_winch);
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
    Install(kFatalSignals[i], OnFatalSignal, SA_RESETHAND | SA_NODEFER, &old_fatal[i]);
  }
  std::vector<int> ending(std::begin(kEndingSignals), std::end(kEndingSignals));
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) ending.push_back(sig);
  for (const int sig : ending) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    Install(sig, OnFatalSignal, SA_RESETHAND | SA_NODEFER, &old);
    old_ending.emplace_back(sig, old);
  }
  // A file-size limit (some boards set one on doors) makes a write past it fail, as on a full
  // disk, instead of killing the door mid-record.
  ::sigaction(SIGXFSZ, &ignore, &old_xfsz);
}

void LinuxPlatform::Impl::RestoreSignals() {
  ::sigaction(SIGXFSZ, &old_xfsz, nullptr);
  for (const auto& [sig, old] : old_ending) ::sigaction(sig, &old, nullptr);
  old_ending.clear();
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
    ::sigaction(kFatalSignals[i], &old_fatal[i], nullptr);
  }
  ::sigaction(SIGWINCH, &old_winch, nullptr);
  for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i) {
    ::sigaction(kTerminationSignals[i], &old_termination[i], nullptr);
  }
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  g_wake_fd = -1;
  g_restore_termios = 0;
  g_reset_screen = 0;
}

void LinuxPlatform::Impl::StartConsole() {
  if (started || detached) return;
  started = true;
  // Both descriptors' flags are read before either changes: they may share one open file.
  if (screen_is_tty) saved_out_fl = ::fcntl(options.out_fd, F_GETFL);
  if (keys_are_tty && ::tcgetattr(options.in_fd, &saved_termios) == 0) {
    g_saved_termios = saved_termios;
    saved_fl = ::fcntl(options.in_fd, F_GETFL);
  }
  if (saved_out_fl >= 0) ::fcntl(options.out_fd, F_SETFL, saved_out_fl | O_NONBLOCK);
  if (saved_fl >= 0) EnterRaw();
  if (screen_is_tty) terminal_sink.emplace(options.out_fd);
}

void LinuxPlatform::Impl::EnterRaw() {
  if (raw || saved_fl < 0) return;
  termios t = saved_termios;
  // cfmakeraw also turns output processing off: the renderer sends its own CR and LF.
  ::cfmakeraw(&t);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  // Armed before the terminal goes raw and disarmed only once it is back: a signal that ends
  // the door in between still finds the terminal to put back.
  g_restore_termios = 1;
  ::tcsetattr(options.in_fd, TCSANOW, &t);
  ::fcntl(options.in_fd, F_SETFL, saved_fl | O_NONBLOCK);
  raw = true;
}

void LinuxPlatform::Impl::LeaveRaw() {
  if (!raw) return;
  ::tcsetattr(options.in_fd, TCSANOW, &saved_termios);
  g_restore_termios = 0;
  ::fcntl(options.in_fd, F_SETFL, saved_fl);
  raw = false;
}

// Leaves the last picture on screen with the terminal's own colours and cursor, and the
// keyboard as it was. The cursor goes to the first line below the door's 80x25 area without
// scrolling, so the whole picture (a failure report on its top row too) stays in view; a
// terminal with no line below it gives up its last row, the hot keys' legend.
void LinuxPlatform::Impl::Restore() {
  if (DisplayOn() && terminal_sink->Drawn()) {
    PictureSink& sink = *terminal_sink;
    sink.FinishWithin(kLastDrawingMs);
    std::string bytes(kResetAttributes);
    const TerminalSize size = sink.Size();
    if (size.rows > kScreenRows) {
      AppendCursorTo(bytes, kScreenRows + 1, 1);
    } else {
      AppendCursorTo(bytes, size.rows, 1);
      bytes += "\x1b[2K";
    }
    sink.Write(std::move(bytes));
    sink.FinishWithin(kLastDrawingMs);
  }
  g_reset_screen = 0;
  LeaveRaw();
  if (saved_out_fl >= 0) ::fcntl(options.out_fd, F_SETFL, saved_out_fl);
}

void LinuxPlatform::Impl::Flush() {
  StartConsole();
  if (!DisplayOn() && !Attached()) return;
  last_flush_ms = MonotonicMs();
  // The terminal the sysop typed on shows the echo first; the other one a moment after.
  const bool console_first = Attached() && console_typed_last;
  if (console_first) console_server->Show(screen);
  if (DisplayOn()) {
    PictureSink& sink = *terminal_sink;
    if (!sink.Drawn() || g_resize) {
      g_resize = 0;
      sink.SetSize(QuerySize(options.out_fd));
    }
    sink.Show(screen);
    if (sink.Drawn()) g_reset_screen = 1;
  }
  if (Attached() && !console_first) console_server->Show(screen);
}

void LinuxPlatform::Impl::Update() {
  const long long now = MonotonicMs();
  if (now - last_key_read_ms >= kBusyKeyReadMs) Pump();
  if ((DisplayOn() || Attached()) && now - last_flush_ms >= kUpdateIntervalMs) Flush();
}

void LinuxPlatform::Impl::Pump() {
  if (!KeyboardOn() || !raw) return;
  last_key_read_ms = MonotonicMs();
  std::uint8_t buffer[kKeyChunk];
  for (;;) {
    const ssize_t n = ::read(options.in_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      // End of file or EIO: the sysop's terminal has gone, and is never read again.
      keyboard_dead = true;
      break;
    }
    const long long now = MonotonicMs();
    for (ssize_t i = 0; i < n; ++i) decoder.Feed(buffer[i], now);
    if (static_cast<std::size_t>(n) < sizeof buffer) break;
  }
  decoder.Expire(MonotonicMs());
  while (std::optional<PcKey> key = decoder.Next()) {
    console_typed_last = false;
    if (keyboard.Keys().Push(*key)) hot_key_from_console = false;
  }
}

void LinuxPlatform::Impl::DrainWakeups() {
  if (wake_read < 0) return;
  char buffer[64];
  while (::read(wake_read, buffer, sizeof buffer) > 0) {
  }
}

void LinuxPlatform::Impl::Wait(std::optional<long long> timeout_ms, SerialLine* line, bool hot_keys) {
  StartConsole();
  KeyQueue& keys = keyboard.Keys();
  const auto input_waiting = [&] {
    return g_terminate || !keys.Empty() || (hot_keys && keys.AnyServable()) || (line != nullptr && line->HasInput());
  };
  // Input that has come already is taken in before the sysop's screen is drawn: keys typed
  // back to back are answered at once, and the drawing that follows shows them all. While
  // input keeps coming the screen is still drawn every little while.
  if (input_waiting() || Look(0, line) || input_waiting()) {
    if (g_resize || MonotonicMs() - last_flush_ms >= kUpdateIntervalMs) Flush();
    return;
  }
  // The caller's bytes have just been written. On a pty the kernel hands them to the reader
  // from a worker on this CPU, and a reader woken through a pipe or a socket is often put on
  // this CPU too (the wake-up says the writer is about to sleep): they get it before the
  // sysop's screen is drawn, so drawing it never holds back what the caller sees. One yield
  // per wait, only when there is a screen to draw and a caller's line to give way to: with
  // none (a LOCAL visit, a wait for the sysop's key alone) the drawing is the echo itself.
  if ((DisplayOn() || Attached()) && line != nullptr) ::sched_yield();
  Flush();
  Look(timeout_ms, line);
}

// The sysop's screen is drawn first, so it shows what the door was doing when the caller
// stopped taking its output.
void LinuxPlatform::Impl::WaitForOutput(std::optional<long long> timeout_ms, SerialLine* line) {
  StartConsole();
  if (g_terminate || keyboard.Keys().AnyServable()) return;
  if (line != nullptr && (!line->OutputBacklogged() || !line->CarrierPresent())) return;
  Flush();
  Look(timeout_ms, line);
}

// One poll() of everything a wait watches, up to `timeout_ms` (none: no limit), and what it
// found taken in: the line told, the keys read, the sysop's terminal written to. True when
// it found anything at all.
bool LinuxPlatform::Impl::Look(std::optional<long long> timeout_ms, SerialLine* line) {
  std::vector<pollfd>& fds = poll_fds;
  fds.clear();
  int keyboard_slot = -1;
  int line_slot = -1;
  int output_slot = -1;
  int wake_slot = -1;
  int screen_slot = -1;
  const auto add = [&fds](int fd, short events) {
    fds.push_back(pollfd{fd, events, 0});
    return static_cast<int>(fds.size() - 1);
  };
  const bool keyboard_on = KeyboardOn() && raw;
  if (keyboard_on) keyboard_slot = add(options.in_fd, POLLIN);
  // Unsent output goes as the line takes it. A backlogged line is watched for room alone: its
  // input waits until the caller takes output again (a hang-up shows all the same).
  const bool unsent = line != nullptr && line->UnsentBytes() > 0;
  if (line != nullptr && line->PollFd() >= 0) {
    line_slot = add(line->PollFd(), line->OutputBacklogged() ? 0 : POLLIN);
    if (unsent && line->WriteFd() == line->PollFd()) fds[line_slot].events |= POLLOUT;
  }
  if (unsent && line->WriteFd() >= 0 && line->WriteFd() != line->PollFd()) output_slot = add(line->WriteFd(), POLLOUT);
  if (wake_read >= 0) wake_slot = add(wake_read, POLLIN);
  // A sysop's terminal that has not taken the last drawing is written to when it will.
  if (DisplayOn() && terminal_sink->Pending()) screen_slot = add(options.out_fd, POLLOUT);
  // The console's socket, a console's connection: one more descriptor each, and no wake-up
  // while nobody attaches or types.
  const std::size_t console_from = fds.size();
  if (console_server) console_server->Watch(fds);

  const bool waiting = timeout_ms != 0;
  std::optional<long long> limit;
  const auto shorten = [&limit](long long ms) { limit = limit ? std::min(*limit, ms) : ms; };
  if (timeout_ms) shorten(std::max(0LL, *timeout_ms));
  const std::optional<long long> escape_deadline = keyboard_on ? decoder.Deadline() : std::nullopt;
  if (escape_deadline) shorten(std::max(0LL, *escape_deadline - MonotonicMs()));
  // When a lone Escape typed on the console is settled, or a silent connection hung up on;
  // -1 when neither waits.
  const long long console_due = console_server ? console_server->Deadline().value_or(-1) : -1;
  if (console_due >= 0) shorten(std::max(0LL, console_due - MonotonicMs()));
  if (line != nullptr && line->NeedsCarrierPolling()) shorten(kCarrierPollMs);
  const int poll_ms = limit ? static_cast<int>(std::min<long long>(*limit, INT_MAX)) : -1;

  const int ready = ::poll(fds.data(), fds.size(), poll_ms);
  // A signal ends the wait it arrives in.
  if (ready < 0) return true;
  const long long now = MonotonicMs();
  // What a wake-up brings is drawn at the next wait, after the caller's echo has gone out:
  // neither the screen nor the keyboard is due again right away.
  if (waiting) last_flush_ms = now;
  if (wake_slot >= 0 && fds[wake_slot].revents != 0) DrainWakeups();
  if (line_slot >= 0) line->Polled(fds[line_slot].revents);
  const int room_slot = output_slot >= 0 ? output_slot : line_slot;
  if (unsent && room_slot >= 0) line->PolledOutput(fds[room_slot].revents);
  if (screen_slot >= 0 && fds[screen_slot].revents != 0) Flush();
  if (console_server) {
    console_server->Take(fds.data() + console_from, now);
    if (console_server->TookKeys()) console_typed_last = true;
    if (console_due >= 0 && console_due <= now) console_server->Expire(now);
  }

  if (keyboard_slot >= 0) {
    const short revents = fds[keyboard_slot].revents;
    last_key_read_ms = now;
    // Take in the keys now, so hot keys are marked and a lone Escape is settled.
    if (revents != 0 || (escape_deadline && *escape_deadline <= now)) Pump();
    if ((revents & (POLLERR | POLLNVAL)) != 0 || ((revents & POLLHUP) != 0 && (revents & POLLIN) == 0)) {
      keyboard_dead = true;
    }
  }
  return ready > 0;
}

// The sysop's shell runs on the sysop's terminal in its own modes, below the banner the door
// has drawn. A shell that cannot be started is a failure for the door's trap, reported once
// the terminal is the door's again.
void LinuxPlatform::Impl::RunShell() {
  const bool own_terminal = !detached && keys_are_tty && screen_is_tty;
  // An Alt+D typed on an attached console runs the shell there, as does any Alt+D when the
  // door has no terminal of the sysop's.
  if (Attached() && (hot_key_from_console || !own_terminal)) {
    Flush();
    const std::optional<int> failed = console_server->RunShell();
    if (failed && *failed != 0) FailFromErrno(*failed);
    return;
  }
  if (!own_terminal) return;
  StartConsole();
  Flush();
  const std::string program = ShellProgram(options.lookup ? options.lookup("SHELL") : nullptr);

  // The terminal's own colours and a visible cursor where the door's cursor stands.
  if (DisplayOn()) {
    PictureSink& sink = *terminal_sink;
    sink.FinishWithin(kLastDrawingMs);
    std::string handover(kResetAttributes);
    const ScreenLayout layout(screen, sink.Size());
    AppendCursorTo(handover, layout.CursorRow(), layout.CursorCol());
    sink.Write(std::move(handover));
    sink.FinishWithin(kLastDrawingMs);
  }
  LeaveRaw();
  if (saved_out_fl >= 0) ::fcntl(options.out_fd, F_SETFL, saved_out_fl);

  const int in_fd = options.in_fd;
  // Only known when this terminal is the door's controlling terminal.
  const pid_t foreground = ::tcgetpgrp(in_fd);
  const int failed = RunShellAndWait(program, in_fd, options.out_fd);

  // A job-control shell that died without handing the terminal back would leave the door
  // in the background, stopped by its next terminal setting.
  if (foreground > 0 && ::tcgetpgrp(in_fd) != foreground) {
    struct sigaction old_ttou {};
    Install(SIGTTOU, SIG_IGN, 0, &old_ttou);
    ::tcsetpgrp(in_fd, foreground);
    ::sigaction(SIGTTOU, &old_ttou, nullptr);
  }

  if (saved_out_fl >= 0) ::fcntl(options.out_fd, F_SETFL, saved_out_fl | O_NONBLOCK);
  EnterRaw();
  if (terminal_sink) terminal_sink->RedrawWhole();
  if (failed != 0) FailFromErrno(failed);
}

void LinuxPlatform::Impl::Detach() {
  if (detached) return;
  if (started) Restore();
  detached = true;
}

LinuxPlatform::LinuxPlatform(LinuxOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

LinuxPlatform::~LinuxPlatform() = default;

Platform& LinuxPlatform::platform() { return impl_->platform; }

void LinuxPlatform::DetachLocalConsole() { impl_->Detach(); }

bool TerminationSignalled() { return g_terminate != 0; }

}  // namespace brtr
