// How an opened caller's line is wired: a device opened or a descriptor taken, set up, put back.
#include "line/line_setup.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "line/tty_speed.h"
#include "platform/failure.h"

namespace brtr {
namespace {

void RequireOpenDescriptor(int fd) {
  if (::fcntl(fd, F_GETFD) == -1) Fail(failure::kBadFileName);
}

// Closes a descriptor the door opened unless it is handed on.
class OwnedFd {
 public:
  OwnedFd() = default;
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  void Reset(int fd) { fd_ = fd; }
  void Release() { fd_ = -1; }

 private:
  int fd_ = -1;
};

}  // namespace

LineSetup SetUpLine(const LineEndpoint& endpoint, const LineSettings& settings, CallerCharset charset,
                    const std::optional<std::vector<int>>& open_at_start) {
  LineSetup setup;
  setup.charset = charset;
  OwnedFd opened;
  switch (endpoint.kind) {
    case LineEndpoint::Kind::kDevice: {
      const int fd = ::open(endpoint.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) FailFromErrno(errno);
      opened.Reset(fd);
      // A line by name is a device: a regular file would be read as keys and written over with
      // screens, a FIFO would hand the door its own output back as keys.
      struct stat st {};
      if (::fstat(fd, &st) != 0) FailFromErrno(errno);
      if (!S_ISCHR(st.st_mode)) Fail(failure::kBadFileName);
      setup.read_fd = setup.write_fd = fd;
      setup.close_fd = true;
      break;
    }
    case LineEndpoint::Kind::kStdio:
      setup.read_fd = 0;
      setup.write_fd = 1;
      break;
    case LineEndpoint::Kind::kDescriptor:
    case LineEndpoint::Kind::kTelnet:
    case LineEndpoint::Kind::kTerminal:
      setup.read_fd = setup.write_fd = endpoint.fd;
      setup.close_fd = true;
      setup.telnet = endpoint.kind == LineEndpoint::Kind::kTelnet;
      break;
  }
  const bool inherited = endpoint.kind != LineEndpoint::Kind::kDevice;

  // Settings are worked out before anything is changed, so bad ones leave the line untouched.
  std::optional<termios> tty;
  std::optional<unsigned long long> rate_without_code;
  if (inherited) {
    RequireOpenDescriptor(setup.read_fd);
    RequireOpenDescriptor(setup.write_fd);
  }
  // A descriptor the BBS names must be one it handed over: one the door found open as it
  // started. A number that was closed then may since be one of the door's own.
  if (open_at_start && inherited && endpoint.kind != LineEndpoint::Kind::kStdio &&
      !std::binary_search(open_at_start->begin(), open_at_start->end(), endpoint.fd)) {
    Fail(failure::kBadFileName);
  }
  // A serial line the BBS handed over is a tty; anything else there is not the line it named.
  if (endpoint.kind == LineEndpoint::Kind::kTerminal && !::isatty(setup.read_fd)) Fail(failure::kBadFileName);
  if (::isatty(setup.read_fd)) {
    tty.emplace();
    if (::tcgetattr(setup.read_fd, &*tty) != 0) FailFromErrno(errno);
    if (inherited) {
      setup.saved_termios = *tty;
      setup.saved_speed = TtySpeed(setup.read_fd);
    }
    if (!SetLineTermios(*tty, settings)) rate_without_code = LineSpeed(settings.speed);
  }

  // A shell the sysop starts must not get the caller's line.
  if (inherited) {
    std::vector<int> fds{setup.read_fd};
    if (setup.write_fd != setup.read_fd) fds.push_back(setup.write_fd);
    for (const int fd : fds) {
      const int flags = ::fcntl(fd, F_GETFD);
      if (flags == -1) FailFromErrno(errno);
      if (endpoint.kind == LineEndpoint::Kind::kStdio) setup.saved_fd_flags.emplace_back(fd, flags);
      if (::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == -1) FailFromErrno(errno);
    }
  }

  // On stdio the tty settings go to standard input, the same pty as standard output in practice.
  if (tty) {
    if (::tcsetattr(setup.read_fd, TCSANOW, &*tty) != 0) FailFromErrno(errno);
    // A device that refuses the rate goes on at the rate it has.
    if (rate_without_code) (void)SetTtySpeed(setup.read_fd, *rate_without_code);
    int status = 0;
    setup.modem_lines = ::ioctl(setup.read_fd, TIOCMGET, &status) == 0;
  }
  // Output never waits in a write: an inherited descriptor other than a socket (sent to
  // without waiting anyway) is made non-blocking for the visit.
  if (inherited) {
    struct stat st {};
    if (::fstat(setup.write_fd, &st) != 0) FailFromErrno(errno);
    if (!S_ISSOCK(st.st_mode)) {
      const int flags = ::fcntl(setup.write_fd, F_GETFL);
      if (flags == -1) FailFromErrno(errno);
      if ((flags & O_NONBLOCK) == 0) {
        if (::fcntl(setup.write_fd, F_SETFL, flags | O_NONBLOCK) == -1) FailFromErrno(errno);
        setup.saved_status_flags = flags;
      }
    }
  }

  // The door gathers a screen into few writes; on a TCP socket each must go out at once, not
  // wait for the caller's acknowledgement of the one before.
  if (inherited) {
    int nodelay = 0;
    socklen_t size = sizeof nodelay;
    if (::getsockopt(setup.write_fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &size) == 0) {
      const int on = 1;
      if (::setsockopt(setup.write_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0) setup.saved_nodelay = nodelay;
    }
  }
  opened.Release();
  return setup;
}

void RestoreLine(const LineSetup& setup) {
  if (setup.modem_lines) {
    int dtr = TIOCM_DTR;
    (void)::ioctl(setup.read_fd, TIOCMBIS, &dtr);
  }
  if (setup.saved_termios) (void)::tcsetattr(setup.read_fd, TCSANOW, &*setup.saved_termios);
  // termios cannot carry a rate outside its table, so such a rate is put back through termios2.
  if (setup.saved_speed && TtySpeed(setup.read_fd) != setup.saved_speed) {
    (void)SetTtySpeed(setup.read_fd, *setup.saved_speed);
  }
  for (const auto& [fd, flags] : setup.saved_fd_flags) (void)::fcntl(fd, F_SETFD, flags);
  if (setup.saved_status_flags) (void)::fcntl(setup.write_fd, F_SETFL, *setup.saved_status_flags);
  if (setup.saved_nodelay) {
    (void)::setsockopt(setup.write_fd, IPPROTO_TCP, TCP_NODELAY, &*setup.saved_nodelay, sizeof(int));
  }
  if (setup.close_fd) (void)::close(setup.read_fd);
}

}  // namespace brtr
