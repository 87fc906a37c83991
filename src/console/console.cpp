// The console's side of the socket: the frames, --list, and --attach driving the sysop's terminal.
#include "console/console.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace brtr::console {
namespace {

// How long --list waits for a visit to say what it is.
constexpr int kStatusWaitMs = 2000;
// How long a console that goes waits for the visit to let go of its terminal.
constexpr int kHangUpWaitMs = 500;

long long NowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::optional<long> PidOf(std::string_view name) {
  long pid = 0;
  const char* end = name.data() + name.size();
  const auto [last, ec] = std::from_chars(name.data(), end, pid);
  if (name.empty() || ec != std::errc{} || last != end || pid <= 0) return std::nullopt;
  return pid;
}

bool ProcessGone(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
  return true;
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

// A connection to the visit whose socket is `path`; -1 when none listens there.
int Connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool PeerIsOwnUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) return false;
  return peer.uid == ::geteuid();
}

namespace {

// A fresh open of the console's terminal, for the visit to read and draw on itself: its own
// open, so the visit making it non-blocking leaves this process's standard input and output
// (and the shell's) as they are. -1 when standard input and output are not one terminal.
int OpenOwnTerminal() {
  const char* name = ::ttyname(1);
  if (name == nullptr) return -1;
  const int fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat in {}, out {}, opened {};
  if (::fstat(0, &in) != 0 || ::fstat(1, &out) != 0 || ::fstat(fd, &opened) != 0 || in.st_rdev != out.st_rdev ||
      out.st_rdev != opened.st_rdev || !S_ISCHR(opened.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `frame` with the descriptor `passed` along; true when all of it went.
bool SendWithDescriptor(int fd, std::string_view frame, int passed) {
  iovec data{const_cast<char*>(frame.data()), frame.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &passed, sizeof passed);
  ssize_t n;
  do {
    n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  return static_cast<std::size_t>(n) == frame.size() || SendAll(fd, frame.substr(static_cast<std::size_t>(n)));
}

// Tells the visit on `fd` that nothing more comes, and waits up to `timeout_ms` for it to hang
// up (what it still sends meanwhile is passed over).
void AwaitHangUp(int fd, int timeout_ms) {
  ::shutdown(fd, SHUT_WR);
  const long long until = NowMs() + timeout_ms;
  for (long long left = timeout_ms; left > 0; left = until - NowMs()) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    char chunk[4096];
    if (::read(fd, chunk, sizeof chunk) <= 0) return;
  }
}

// The next frame from `fd`, waiting up to `timeout_ms`.
std::optional<std::pair<char, std::string>> ReadFrame(int fd, FrameReader& reader, int timeout_ms) {
  const long long until = NowMs() + timeout_ms;
  for (;;) {
    if (auto frame = reader.Next()) return frame;
    if (reader.Broken()) return std::nullopt;
    const long long left = until - NowMs();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    reader.Feed(std::string_view(chunk, static_cast<std::size_t>(n)));
  }
}

struct Running {
  long pid;
  std::string status;
};

// The visits offering a console in `dir`, each with the line it tells of itself; a socket
// whose visit is gone (killed, say) is removed.
std::vector<Running> RunningVisits(const std::string& dir) {
  std::vector<Running> visits;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return visits;
  std::vector<long> pids;
  while (const dirent* entry = ::readdir(d)) {
    if (const std::optional<long> pid = PidOf(entry->d_name)) pids.push_back(*pid);
  }
  ::closedir(d);
  std::sort(pids.begin(), pids.end());
  for (const long pid : pids) {
    const std::string path = SocketPath(dir, pid);
    const int fd = ProcessGone(pid) ? -1 : Connect(path);
    if (fd < 0) {
      ::unlink(path.c_str());
      continue;
    }
    FrameReader reader;
    std::optional<std::pair<char, std::string>> reply;
    if (SendAll(fd, Frame(frame::kInfo, ""))) reply = ReadFrame(fd, reader, kStatusWaitMs);
    ::close(fd);
    if (reply && reply->first == frame::kStatus) visits.push_back({pid, reply->second});
  }
  return visits;
}

// The size of the terminal on `fd` as the console tells it: "rows cols".
std::string SizeText(int fd) {
  winsize ws{};
  int rows = 25;
  int cols = 80;
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    rows = ws.ws_row;
    cols = ws.ws_col;
  }
  return std::to_string(rows) + " " + std::to_string(cols);
}

// What the console's own signals tell its loop, through a pipe.
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_ended = 0;
int g_signal_pipe = -1;

extern "C" void OnConsoleSignal(int sig) {
  const int saved = errno;
  if (sig == SIGWINCH) {
    g_resized = 1;
  } else {
    g_ended = 1;
  }
  const char byte = 1;
  const ssize_t written = ::write(g_signal_pipe, &byte, 1);
  (void)written;
  errno = saved;
}

// The console's terminal in raw mode while it is attached, put back on every way out.
class RawTerminal {
 public:
  RawTerminal() {
    if (::tcgetattr(0, &saved_) != 0) return;
    saved_ok_ = true;
    Enter();
  }
  ~RawTerminal() { Leave(); }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  void Enter() {
    if (!saved_ok_ || raw_) return;
    termios t = saved_;
    ::cfmakeraw(&t);
    ::tcsetattr(0, TCSANOW, &t);
    raw_ = true;
  }
  void Leave() {
    if (!raw_) return;
    ::tcsetattr(0, TCSANOW, &saved_);
    raw_ = false;
  }

 private:
  termios saved_{};
  bool saved_ok_ = false;
  bool raw_ = false;
};

// The sysop's shell on the console's terminal, for the visit's Alt+D. Gives what to tell the
// visit: empty when the shell ran, else the error number of why it could not start.
std::string RunShell(const EnvLookup& lookup, RawTerminal& terminal) {
  const std::string program = ShellProgram(lookup ? lookup("SHELL") : nullptr);
  WriteAll(1, "\x1b[0m\x1b[?25h");
  terminal.Leave();
  const int failed = RunShellAndWait(program, 0, 1);
  terminal.Enter();
  return failed == 0 ? "" : std::to_string(failed);
}

// Leaves the last picture on the terminal in its own colours, the cursor below it (or on its
// last row, cleared, when it has no row below).
void LeavePicture() {
  winsize ws{};
  const int rows = ::ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 ? ws.ws_row : 25;
  std::string bytes = "\x1b[0m\x1b[?25h";
  bytes += rows > 25 ? "\x1b[26;1H" : "\x1b[" + std::to_string(rows) + ";1H\x1b[2K";
  WriteAll(1, bytes);
}

}  // namespace

std::string Directory(const EnvLookup& lookup) {
  const char* runtime = lookup ? lookup("XDG_RUNTIME_DIR") : nullptr;
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/barterama";
  return "/tmp/barterama-" + std::to_string(::geteuid());
}

std::optional<std::string> CheckDirectory(const std::string& dir, bool create) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return dir + ": " + std::strerror(errno);
    if (!create) return dir + " does not exist";
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return dir + ": " + std::strerror(errno);
    if (::lstat(dir.c_str(), &st) != 0) return dir + ": " + std::strerror(errno);
  }
  // As tmux does with its socket directory: the user's own, and no one else's way in.
  if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
  if (st.st_uid != ::geteuid()) return dir + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return dir + " is open to others (mode " + mode + "; it must be 0700)";
  }
  return std::nullopt;
}

std::string SocketPath(const std::string& dir, long pid) { return dir + "/" + std::to_string(pid); }

std::string Frame(char type, std::string_view payload) {
  std::string frame(1, type);
  const auto size = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((size >> (8 * i)) & 0xff));
  frame.append(payload);
  return frame;
}

std::optional<std::pair<char, std::string>> FrameReader::Next() {
  if (broken_ || buffer_.size() < 5) return std::nullopt;
  std::uint32_t size = 0;
  for (int i = 0; i < 4; ++i) size |= static_cast<std::uint32_t>(static_cast<unsigned char>(buffer_[1 + i])) << (8 * i);
  if (size > kMaxPayload) {
    broken_ = true;
    return std::nullopt;
  }
  if (buffer_.size() < 5 + size) return std::nullopt;
  std::pair<char, std::string> frame{buffer_[0], buffer_.substr(5, size)};
  buffer_.erase(0, 5 + size);
  return frame;
}

std::optional<std::pair<int, int>> ParseSize(std::string_view text) {
  const std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  int rows = 0;
  int cols = 0;
  const auto rows_end = text.data() + blank;
  const auto [r, e1] = std::from_chars(text.data(), rows_end, rows);
  const auto [c, e2] = std::from_chars(rows_end + 1, text.data() + text.size(), cols);
  if (e1 != std::errc{} || e2 != std::errc{} || r != rows_end || c != text.data() + text.size()) return std::nullopt;
  if (rows < 1 || cols < 1 || rows > 1000 || cols > 1000) return std::nullopt;
  return std::pair{rows, cols};
}

int List(const EnvLookup& lookup, std::ostream& out) {
  const std::string dir = Directory(lookup);
  struct stat st {};
  // No directory: no visit has ever run.
  if (::lstat(dir.c_str(), &st) != 0) return 0;
  if (const std::optional<std::string> problem = CheckDirectory(dir, false)) {
    std::cerr << "barterama: " << *problem << "\n";
    return 1;
  }
  for (const Running& visit : RunningVisits(dir)) out << visit.status << "\n";
  return 0;
}

int Attach(std::optional<long> pid, const EnvLookup& lookup) {
  const std::string dir = Directory(lookup);
  if (const std::optional<std::string> problem = CheckDirectory(dir, false)) {
    std::cerr << "barterama: no visit to attach to (" << *problem << ")\n";
    return 1;
  }
  if (!pid) {
    const std::vector<Running> visits = RunningVisits(dir);
    if (visits.empty()) {
      std::cerr << "barterama: no visit is running\n";
      return 1;
    }
    if (visits.size() == 1) {
      pid = visits.front().pid;
    } else {
      for (const Running& visit : visits) std::cout << visit.status << "\n";
      std::cout << "Attach to which visit (PID)? " << std::flush;
      std::string answer;
      if (!std::getline(std::cin, answer) || !(pid = PidOf(answer))) {
        std::cerr << "barterama: no PID given\n";
        return 2;
      }
    }
  }
  if (::isatty(0) != 1 || ::isatty(1) != 1) {
    std::cerr << "barterama: --attach needs a terminal\n";
    return 1;
  }
  const int fd = Connect(SocketPath(dir, *pid));
  if (fd < 0) {
    std::cerr << "barterama: no visit " << *pid << " to attach to\n";
    return 1;
  }

  int signals[2];
  if (::pipe2(signals, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  g_signal_pipe = signals[1];
  struct sigaction action {};
  action.sa_handler = OnConsoleSignal;
  sigemptyset(&action.sa_mask);
  for (const int sig : {SIGWINCH, SIGHUP, SIGTERM, SIGINT, SIGQUIT}) ::sigaction(sig, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  std::string why = kDetachedText;
  {
    RawTerminal terminal;
    // The visit reads the terminal's keys and draws on it itself when it is sent along; this
    // process then only keeps the terminal raw, tells its size, runs the shell and detaches.
    const int own_terminal = PeerIsOwnUser(fd) ? OpenOwnTerminal() : -1;
    bool typed_here = true;
    if (own_terminal >= 0) {
      typed_here = !SendWithDescriptor(fd, Frame(frame::kAttach, SizeText(1)), own_terminal);
      ::close(own_terminal);
    } else {
      SendAll(fd, Frame(frame::kAttach, SizeText(1)));
    }
    FrameReader reader;
    for (bool attached = true; attached;) {
      pollfd fds[3] = {{typed_here ? 0 : -1, POLLIN, 0}, {fd, POLLIN, 0}, {signals[0], POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0 && errno != EINTR) break;
      if (fds[2].revents != 0) {
        char drain[64];
        while (::read(signals[0], drain, sizeof drain) > 0) {
        }
        if (g_resized) {
          g_resized = 0;
          SendAll(fd, Frame(frame::kWindow, SizeText(1)));
        }
        if (g_ended) break;
      }
      if (fds[0].revents != 0) {
        char keys[4096];
        const ssize_t n = ::read(0, keys, sizeof keys);
        if (n <= 0) break;
        const std::string_view typed(keys, static_cast<std::size_t>(n));
        const std::size_t detach = typed.find(kDetachKey);
        const std::string_view sent = typed.substr(0, detach);
        if (!sent.empty()) SendAll(fd, Frame(frame::kKeys, sent));
        if (detach != std::string_view::npos) break;
      }
      if (fds[1].revents != 0) {
        char chunk[65536];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) {
          why = "The visit has ended.";
          break;
        }
        reader.Feed(std::string_view(chunk, static_cast<std::size_t>(n)));
        while (const auto got = reader.Next()) {
          if (got->first == frame::kDraw) {
            WriteAll(1, got->second);
          } else if (got->first == frame::kRunShell) {
            SendAll(fd, Frame(frame::kShellEnded, RunShell(lookup, terminal)));
          } else if (got->first == frame::kGoodbye) {
            why = got->second;
            attached = false;
            break;
          }
        }
        if (reader.Broken()) break;
      }
    }
    // A visit that draws on this terminal itself stops once it has hung up: it is told this
    // console is going and waited for (half a second at most), so that no drawing of its lands
    // after the last picture is left.
    if (!typed_here) AwaitHangUp(fd, kHangUpWaitMs);
    LeavePicture();
  }
  ::close(fd);
  std::cout << why << std::endl;
  return 0;
}

}  // namespace brtr::console
