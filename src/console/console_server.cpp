// The visit's side of the console socket: accepts a console, sends it the screen, takes its keys.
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

TerminalSize SizeFrom(const std::string& text) {
  TerminalSize size;
  if (const auto parsed = console::ParseSize(text)) {
    size.rows = parsed->first;
    size.cols = parsed->second;
  }
  return size;
}

}  // namespace

ConsoleServer::ConsoleServer(const std::string& dir, KeyQueue& keys, std::function<void()> on_hot_key)
    : keys_(keys), on_hot_key_(std::move(on_hot_key)) {
  RemoveStaleSockets(dir);
  path_ = console::SocketPath(dir, ::getpid());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path_.size() >= sizeof address.sun_path) {
    problem_ = path_ + ": the path is too long for a socket";
    return;
  }
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    problem_ = std::string("socket: ") + std::strerror(errno);
    return;
  }
  ::unlink(path_.c_str());
  // Only the user may connect; the peer is asked again at every connection.
  const mode_t old_mask = ::umask(077);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::umask(old_mask);
  if (!bound || ::listen(fd, static_cast<int>(kMaxCallers)) != 0) {
    problem_ = path_ + ": " + std::strerror(errno);
    ::close(fd);
    return;
  }
  listen_fd_ = fd;
}

ConsoleServer::~ConsoleServer() {
  Hangup();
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
  if (!viewer_) return;
  const short drawing = viewer_->sink.Pending() ? POLLOUT : 0;
  if (viewer_->terminal_fd < 0) {
    add(viewer_->fd, static_cast<short>(POLLIN | drawing));
    return;
  }
  add(viewer_->fd, POLLIN);
  add(viewer_->terminal_fd, static_cast<short>(POLLIN | drawing));
}

void ConsoleServer::Take(const pollfd* fds, long long now_ms) {
  const std::vector<int> watched = watched_;
  for (std::size_t i = 0; i < watched.size(); ++i) {
    if (fds[i].revents == 0) continue;
    const int fd = watched[i];
    if (fd == listen_fd_) {
      Accept(now_ms);
    } else if (viewer_ && fd == viewer_->fd) {
      if (fds[i].revents & POLLOUT) viewer_->sink.SendUnsent();
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) FromViewer(now_ms);
    } else if (viewer_ && fd == viewer_->terminal_fd) {
      if (fds[i].revents & POLLOUT) viewer_->sink.SendUnsent();
      if (viewer_ && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) FromTerminal(now_ms);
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
    SendNow(viewer_->fd, console::Frame(console::frame::kGoodbye, "Another console has taken over this visit."));
    Hangup();
  }
  // A console that sent its terminal along is read and drawn on here, straight: its keys and
  // its drawings then take no detour through `barterama --attach`, one wake-up of another
  // process each way. The terminal is the visit's own open of it, so it may wait on nothing.
  const int terminal_fd = std::exchange(caller.terminal_fd, -1);
  if (terminal_fd >= 0) ::fcntl(terminal_fd, F_SETFL, ::fcntl(terminal_fd, F_GETFL) | O_NONBLOCK);
  std::function<std::string(std::string)> wrap;
  if (terminal_fd < 0) wrap = [](std::string bytes) { return console::Frame(console::frame::kDraw, bytes); };
  viewer_.emplace(Viewer{caller.fd, terminal_fd, PictureSink(terminal_fd >= 0 ? terminal_fd : caller.fd, std::move(wrap)),
                         std::move(caller.reader), KeyDecoder{}});
  viewer_->sink.SetSize(SizeFrom(payload));
}

void ConsoleServer::Keys(std::string_view typed, long long now_ms) {
  // The same decoder and the same hot keys as the sysop's own terminal.
  for (const char c : typed) viewer_->decoder.Feed(static_cast<std::uint8_t>(c), now_ms);
  while (const std::optional<PcKey> key = viewer_->decoder.Next()) {
    took_keys_ = true;
    if (keys_.Push(*key) && on_hot_key_) on_hot_key_();
  }
}

void ConsoleServer::FromTerminal(long long now_ms) {
  char chunk[kReadChunk];
  const ssize_t n = ::read(viewer_->terminal_fd, chunk, sizeof chunk);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  // The console's terminal has hung up: the console is gone with it.
  if (n <= 0) {
    Hangup();
    return;
  }
  const std::string_view typed(chunk, static_cast<std::size_t>(n));
  const std::size_t detach = typed.find(console::kDetachKey);
  Keys(typed.substr(0, detach), now_ms);
  if (detach == std::string_view::npos || !viewer_) return;
  SendNow(viewer_->fd, console::Frame(console::frame::kGoodbye, console::kDetachedText));
  Hangup();
}

void ConsoleServer::FromViewer(long long now_ms) {
  char chunk[kReadChunk];
  const ssize_t n = ::read(viewer_->fd, chunk, sizeof chunk);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    Hangup();
    return;
  }
  if (n < 0) return;
  viewer_->reader.Feed(std::string_view(chunk, static_cast<std::size_t>(n)));
  while (viewer_) {
    const std::optional<std::pair<char, std::string>> frame = viewer_->reader.Next();
    if (!frame) break;
    if (frame->first == console::frame::kKeys) {
      Keys(frame->second, now_ms);
    } else if (frame->first == console::frame::kWindow) {
      viewer_->sink.SetSize(SizeFrom(frame->second));
    }
  }
  // A console that sends what no console sends is hung up on.
  if (viewer_ && viewer_->reader.Broken()) Hangup();
}

void ConsoleServer::Hangup() {
  if (!viewer_) return;
  ::close(viewer_->fd);
  if (viewer_->terminal_fd >= 0) ::close(viewer_->terminal_fd);
  viewer_.reset();
}

void ConsoleServer::Show(const Screen& screen) {
  if (!viewer_) return;
  viewer_->sink.Show(screen);
  if (viewer_->sink.Broken()) Hangup();
}

std::optional<long long> ConsoleServer::Deadline() const {
  std::optional<long long> due = viewer_ ? viewer_->decoder.Deadline() : std::nullopt;
  for (const Caller& caller : callers_) due = due ? std::min(*due, caller.due_ms) : caller.due_ms;
  return due;
}

void ConsoleServer::Expire(long long now_ms) {
  std::erase_if(callers_, [this, now_ms](Caller& caller) {
    if (caller.due_ms > now_ms) return false;
    Drop(caller);
    return true;
  });
  if (!viewer_) return;
  viewer_->decoder.Expire(now_ms);
  while (const std::optional<PcKey> key = viewer_->decoder.Next()) {
    took_keys_ = true;
    if (keys_.Push(*key) && on_hot_key_) on_hot_key_();
  }
}

std::optional<int> ConsoleServer::RunShell() {
  if (!viewer_) return std::nullopt;
  viewer_->sink.FinishWithin(1000);
  if (!SendNow(viewer_->fd, console::Frame(console::frame::kRunShell, ""))) {
    Hangup();
    return std::nullopt;
  }
  // While the shell runs the visit does nothing else: it waits for the console alone.
  for (;;) {
    pollfd p{viewer_->fd, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) break;
    char chunk[kReadChunk];
    const ssize_t n = ::read(viewer_->fd, chunk, sizeof chunk);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
    if (n < 0) continue;
    viewer_->reader.Feed(std::string_view(chunk, static_cast<std::size_t>(n)));
    while (const std::optional<std::pair<char, std::string>> frame = viewer_->reader.Next()) {
      if (frame->first == console::frame::kWindow) viewer_->sink.SetSize(SizeFrom(frame->second));
      if (frame->first != console::frame::kShellEnded) continue;
      viewer_->sink.RedrawWhole();
      if (frame->second.empty()) return 0;
      return std::atoi(frame->second.c_str());
    }
    if (viewer_->reader.Broken()) break;
  }
  Hangup();
  return 0;
}

std::string ConsoleServer::StatusLine() const {
  const VisitInfo info = describe_ ? describe_() : VisitInfo{"?", "(starting)", "", 0};
  return std::to_string(::getpid()) + "\t" + info.port + "\t" + info.caller + "\t" + info.speed + "\t" +
         std::to_string(info.minutes_left) + "\t" + (viewer_ ? "attached" : "not attached");
}

}  // namespace brtr
