// The door's signal handlers: the globals they share, the self-pipe, installing and putting back.
#include "host/signals.h"
#include "platform/termination.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string_view>

namespace brtr {
namespace {

constexpr std::string_view kCrashReset = "\x1b[0m\x1b[?25h\r\n";

constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGINT};
// The door's own faults: the sysop's terminal is put back, then the signal does its work.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
// Signals that end a process unless it handles them: the same, unless the BBS started the door
// with them ignored (the real-time signals are added at run time).
constexpr int kEndingSignals[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                                  SIGXCPU, SIGPWR,  SIGIO,   SIGSTKFLT};

// What the signal handlers share with the door. Only one SignalHandlers exists at a time.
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

static_assert(std::size(kTerminationSignals) == 3 && std::size(kFatalSignals) == 7);

}  // namespace

void InstallHandler(int sig, void (*handler)(int), int flags, struct sigaction* old) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  ::sigaction(sig, &action, old);
}

SignalHandlers::SignalHandlers(int keyboard_fd, int screen_fd) {
  assert(!g_installed && "one LinuxPlatform at a time");
  g_installed = true;
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    wake_read_ = fds[0];
    wake_write_ = fds[1];
  }
  g_termios_fd = keyboard_fd;
  g_screen_fd = screen_fd;
  Install();
}

SignalHandlers::~SignalHandlers() {
  g_console_socket[0] = '\0';
  Restore();
  if (wake_read_ >= 0) ::close(wake_read_);
  if (wake_write_ >= 0) ::close(wake_write_);
  g_installed = false;
  // The signal that ended this platform's visit asks nothing of whatever runs after it.
  g_terminate = 0;
}

void SignalHandlers::Install() {
  g_terminate = 0;
  g_resize = 0;
  g_wake_fd = wake_write_;
  g_restore_termios = 0;
  g_reset_screen = 0;

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &old_pipe_);
  // No SA_RESTART: a signal ends the wait it arrives in.
  for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i) {
    InstallHandler(kTerminationSignals[i], OnTerminationSignal, 0, &old_termination_[i]);
  }
  InstallHandler(SIGWINCH, OnResizeSignal, 0, &old_winch_);
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
    InstallHandler(kFatalSignals[i], OnFatalSignal, SA_RESETHAND | SA_NODEFER, &old_fatal_[i]);
  }
  std::vector<int> ending(std::begin(kEndingSignals), std::end(kEndingSignals));
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) ending.push_back(sig);
  for (const int sig : ending) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    InstallHandler(sig, OnFatalSignal, SA_RESETHAND | SA_NODEFER, &old);
    old_ending_.emplace_back(sig, old);
  }
  // A file-size limit (some boards set one on doors) makes a write past it fail, as on a full
  // disk, instead of killing the door mid-record.
  ::sigaction(SIGXFSZ, &ignore, &old_xfsz_);
}

void SignalHandlers::Restore() {
  ::sigaction(SIGXFSZ, &old_xfsz_, nullptr);
  for (const auto& [sig, old] : old_ending_) ::sigaction(sig, &old, nullptr);
  old_ending_.clear();
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
    ::sigaction(kFatalSignals[i], &old_fatal_[i], nullptr);
  }
  ::sigaction(SIGWINCH, &old_winch_, nullptr);
  for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i) {
    ::sigaction(kTerminationSignals[i], &old_termination_[i], nullptr);
  }
  ::sigaction(SIGPIPE, &old_pipe_, nullptr);
  g_wake_fd = -1;
  g_restore_termios = 0;
  g_reset_screen = 0;
}

void SignalHandlers::DrainWakeups() {
  if (wake_read_ < 0) return;
  char buffer[64];
  while (::read(wake_read_, buffer, sizeof buffer) > 0) {
  }
}

bool SignalHandlers::TerminationRequested() { return g_terminate != 0; }
bool SignalHandlers::ResizePending() { return g_resize != 0; }
void SignalHandlers::TakeResize() { g_resize = 0; }
void SignalHandlers::SaveTermios(const termios& saved) { g_saved_termios = saved; }
void SignalHandlers::ArmTermiosRestore(bool armed) { g_restore_termios = armed ? 1 : 0; }
void SignalHandlers::ArmScreenReset(bool armed) { g_reset_screen = armed ? 1 : 0; }

void SignalHandlers::SetConsoleSocket(const std::string& path) {
  std::memcpy(g_console_socket, path.c_str(), std::min(path.size() + 1, sizeof g_console_socket - 1));
}

bool TerminationSignalled() { return g_terminate != 0; }

}  // namespace brtr
