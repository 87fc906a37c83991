// The visit's side of the console socket: listens, answers --list, and hands an attaching
// console to a ConsoleViewer.
#include "console/console_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace brtr {
namespace {

// A connection has this long to say what it wants (--list and --attach say it at once), so
// connections that say nothing never keep the visit from the next one for long.
constexpr long long kHelloLimitMs = 2000;
// Connections that have not said what they want are kept to this many; a newcomer beyond them
// takes the place of the one that has waited longest.
constexpr std::size_t kMaxCallers = 16;
// The most one read from a console takes in.
constexpr std::size_t kReadChunk = 4096;

// Reads what a connection has sent, like read(); a terminal sent along with it (the console's
// own, which the visit then reads and draws on itself) is put in `terminal_fd` when it has
// none yet, and any other descriptor sent is closed.
ssize_t ReceiveWithTerminal(int fd, char* buffer, std::size_t size, int& terminal_fd) {
  iovec data{buffer, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
  if (n < 0) return n;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int passed = -1;
      std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
      if (terminal_fd < 0 && ::isatty(passed) == 1) {
        terminal_fd = passed;
      } else {
        ::close(passed);
      }
    }
  }
  return n;
}

bool SendNow(int fd, std::string_view bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(bytes.size());
}

// The socket files of visits that are gone (killed, so nothing removed them).
void RemoveStaleSockets(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* entry = ::readdir(d)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || end == entry->d_name || *end != '\0') continue;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      ::unlink(console::SocketPath(dir, pid).c_str());
    }
  }
  ::closedir(d);
}

// Whether the peer of a connection may be the sysop: the visit's own user, or root.
bool Trusted(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
  return peer.uid == ::geteuid() || peer.uid == 0;
}

// A socket listening at `path` that only the user may connect to; -1, with why in `problem`,
// when there can be none.
int Listen(const std::string& path, std::string& problem) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    problem = path + ": the path is too long for a socket";
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    problem = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  ::unlink(path.c_str());
  // Only the user may connect; the peer is asked again at every connection.
  const mode_t old_mask = ::umask(077);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::umask(old_mask);
  if (!bound || ::listen(fd, static_cast<int>(kMaxCallers)) != 0) {
    problem = path + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

ConsoleServer::ConsoleServer(const std::string& dir, KeyQueue& keys, std::function<void()> on_hot_key)
    : keys_{keys, std::move(on_hot_key)}, path_(console::SocketPath(dir, ::getpid())) {
  RemoveStaleSockets(dir);
  listen_fd_ = Listen(path_, problem_);
}

ConsoleServer::~ConsoleServer() {
  viewer_.reset();
  for (Caller& caller : callers_) Drop(caller);
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(path_.c_str());
  }
}

void ConsoleServer::Watch(std::vector<pollfd>& fds) {
  watched_.clear();
  const auto add = [&](int fd, short events) {
    fds.push_back(pollfd{fd, events, 0});
    watched_.push_back(fd);
  };
  if (listen_fd_ >= 0) add(listen_fd_, POLLIN);
  for (const Caller& caller : callers_) add(caller.fd, POLLIN);
  if (viewer_) viewer_->Watch(fds, watched_);
}

void ConsoleServer::Take(const pollfd* fds, long long now_ms) {
  const std::vector<int> watched = watched_;
  for (std::size_t i = 0; i < watched.size(); ++i) {
    if (fds[i].revents == 0) continue;
    const int fd = watched[i];
    if (fd == listen_fd_) {
      Accept(now_ms);
    } else if (viewer_ && viewer_->Owns(fd)) {
      viewer_->Take(fd, fds[i].revents, now_ms);
      HangupIfGone();
    } else {
      // One served or hung up on earlier in this turn is no longer waiting.
      const auto it = std::find_if(callers_.begin(), callers_.end(), [fd](const Caller& c) { return c.fd == fd; });
      if (it != callers_.end() && Heard(*it)) callers_.erase(it);
    }
  }
}

void ConsoleServer::Accept(long long now_ms) {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (!Trusted(fd)) {
      ::close(fd);
      continue;
    }
    if (callers_.size() >= kMaxCallers) {
      Drop(callers_.front());
      callers_.erase(callers_.begin());
    }
    // What it wants may have come with it: served now, not at the next wait.
    Caller caller{fd, {}, now_ms + kHelloLimitMs, -1};
    if (!Heard(caller)) callers_.push_back(std::move(caller));
  }
}

// Takes in what a waiting connection has sent. True when it is done with: served by its first
// frame, or hung up on (gone, or broken); false while it has not said what it wants.
bool ConsoleServer::Heard(Caller& caller) {
  char chunk[kReadChunk];
  const ssize_t n = ReceiveWithTerminal(caller.fd, chunk, sizeof chunk, caller.terminal_fd);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
  if (n <= 0) {
    Drop(caller);
    return true;
  }
  caller.reader.Feed(std::string_view(chunk, static_cast<std::size_t>(n)));
  if (const std::optional<std::pair<char, std::string>> frame = caller.reader.Next()) {
    Hello(caller, frame->first, frame->second);
    return true;
  }
  if (!caller.reader.Broken()) return false;
  Drop(caller);
  return true;
}

void ConsoleServer::Drop(Caller& caller) {
  ::close(caller.fd);
  if (caller.terminal_fd >= 0) ::close(caller.terminal_fd);
  caller.terminal_fd = -1;
}

// The first frame of a connection says what it is: a console to attach, or --list.
void ConsoleServer::Hello(Caller& caller, char type, const std::string& payload) {
  if (type == console::frame::kInfo) {
    SendNow(caller.fd, console::Frame(console::frame::kStatus, StatusLine()));
    Drop(caller);
    return;
  }
  if (type != console::frame::kAttach) {
    Drop(caller);
    return;
  }
  // One console at a time: a second attach takes over, as screen -d -r does.
  if (viewer_) {
    viewer_->Goodbye("Another console has taken over this visit.");
    viewer_.reset();
  }
  // A console that sent its terminal along is read and drawn on by the visit itself: its keys
  // and its drawings then take no detour through `barterama --attach`, one wake-up of
  // another process each way.
  viewer_.emplace(caller.fd, std::exchange(caller.terminal_fd, -1), std::move(caller.reader), payload, keys_);
}

void ConsoleServer::HangupIfGone() {
  if (viewer_ && viewer_->Gone()) viewer_.reset();
}

void ConsoleServer::Show(const Screen& screen) {
  if (!viewer_) return;
  viewer_->Show(screen);
  HangupIfGone();
}

std::optional<long long> ConsoleServer::Deadline() const {
  std::optional<long long> due = viewer_ ? viewer_->Deadline() : std::nullopt;
  for (const Caller& caller : callers_) due = due ? std::min(*due, caller.due_ms) : caller.due_ms;
  return due;
}

void ConsoleServer::Expire(long long now_ms) {
  std::erase_if(callers_, [this, now_ms](Caller& caller) {
    if (caller.due_ms > now_ms) return false;
    Drop(caller);
    return true;
  });
  if (viewer_) viewer_->Expire(now_ms);
}

std::optional<int> ConsoleServer::RunShell() {
  if (!viewer_) return std::nullopt;
  const std::optional<int> result = viewer_->RunShell();
  HangupIfGone();
  return result;
}

std::string ConsoleServer::StatusLine() const {
  const VisitInfo info = describe_ ? describe_() : VisitInfo{"?", "(starting)", "", 0};
  return std::to_string(::getpid()) + "\t" + info.port + "\t" + info.caller + "\t" + info.speed + "\t" +
         std::to_string(info.minutes_left) + "\t" + (viewer_ ? "attached" : "not attached");
}

}  // namespace brtr
