// One attached console: reads its keys (off its own terminal, or as frames on its socket),
// draws the local screen there, and runs the sysop's shell on its terminal.
#include "console/console_viewer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace brtr {
namespace {

// The most one read from a console takes in.
constexpr std::size_t kReadChunk = 4096;

TerminalSize SizeFrom(const std::string& text) {
  TerminalSize size;
  if (const auto parsed = console::ParseSize(text)) {
    size.rows = parsed->first;
    size.cols = parsed->second;
  }
  return size;
}

std::function<std::string(std::string)> FramesUnlessOnTerminal(int terminal_fd) {
  if (terminal_fd >= 0) return nullptr;
  return [](std::string bytes) { return console::Frame(console::frame::kDraw, bytes); };
}

bool SendFrameNow(int fd, std::string_view frame) {
  return ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(frame.size());
}

}  // namespace

ConsoleViewer::ConsoleViewer(int socket_fd, int terminal_fd, console::FrameReader reader,
                             const std::string& size, ConsoleKeys& keys)
    : socket_fd_(socket_fd),
      terminal_fd_(terminal_fd),
      sink_(terminal_fd >= 0 ? terminal_fd : socket_fd, FramesUnlessOnTerminal(terminal_fd)),
      reader_(std::move(reader)),
      keys_(keys) {
  // The terminal is the visit's own open of it, so making it wait on nothing changes nothing
  // for the console's process or the shell it runs.
  if (terminal_fd_ >= 0) ::fcntl(terminal_fd_, F_SETFL, ::fcntl(terminal_fd_, F_GETFL) | O_NONBLOCK);
  sink_.SetSize(SizeFrom(size));
}

ConsoleViewer::~ConsoleViewer() {
  ::close(socket_fd_);
  if (terminal_fd_ >= 0) ::close(terminal_fd_);
}

void ConsoleViewer::Goodbye(std::string_view words) {
  SendFrameNow(socket_fd_, console::Frame(console::frame::kGoodbye, words));
}

void ConsoleViewer::Watch(std::vector<pollfd>& fds, std::vector<int>& watched) const {
  const auto add = [&](int fd, short events) {
    fds.push_back(pollfd{fd, events, 0});
    watched.push_back(fd);
  };
  const short drawing = sink_.Pending() ? POLLOUT : 0;
  if (terminal_fd_ < 0) {
    add(socket_fd_, static_cast<short>(POLLIN | drawing));
    return;
  }
  add(socket_fd_, POLLIN);
  add(terminal_fd_, static_cast<short>(POLLIN | drawing));
}

void ConsoleViewer::Take(int fd, short revents, long long now_ms) {
  if (gone_) return;
  if (revents & POLLOUT) sink_.SendUnsent();
  if (!(revents & (POLLIN | POLLHUP | POLLERR))) return;
  if (fd == socket_fd_) {
    FromSocket(now_ms);
  } else {
    FromTerminal(now_ms);
  }
}

void ConsoleViewer::FromSocket(long long now_ms) {
  char chunk[kReadChunk];
  const ssize_t n = ::read(socket_fd_, chunk, sizeof chunk);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    gone_ = true;
    return;
  }
  if (n < 0) return;
  reader_.Feed(std::string_view(chunk, static_cast<std::size_t>(n)));
  while (!gone_) {
    const std::optional<std::pair<char, std::string>> frame = reader_.Next();
    if (!frame) break;
    Frame(frame->first, frame->second, now_ms);
  }
  // A console that sends what no console sends is hung up on.
  if (reader_.Broken()) gone_ = true;
}

void ConsoleViewer::Frame(char type, const std::string& payload, long long now_ms) {
  if (type == console::frame::kKeys) {
    Keys(payload, now_ms);
  } else if (type == console::frame::kWindow) {
    sink_.SetSize(SizeFrom(payload));
  }
}

void ConsoleViewer::FromTerminal(long long now_ms) {
  char chunk[kReadChunk];
  const ssize_t n = ::read(terminal_fd_, chunk, sizeof chunk);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  // The console's terminal has hung up: the console is gone with it.
  if (n <= 0) {
    gone_ = true;
    return;
  }
  const std::string_view typed(chunk, static_cast<std::size_t>(n));
  const std::size_t detach = typed.find(console::kDetachKey);
  Keys(typed.substr(0, detach), now_ms);
  if (detach == std::string_view::npos) return;
  Goodbye(console::kDetachedText);
  gone_ = true;
}

void ConsoleViewer::Keys(std::string_view typed, long long now_ms) {
  // The same decoder and the same hot keys as the sysop's own terminal.
  for (const char c : typed) decoder_.Feed(static_cast<std::uint8_t>(c), now_ms);
  PushDecoded();
}

void ConsoleViewer::PushDecoded() {
  while (const std::optional<PcKey> key = decoder_.Next()) {
    keys_.took = true;
    if (keys_.queue.Push(*key) && keys_.on_hot_key) keys_.on_hot_key();
  }
}

void ConsoleViewer::Show(const Screen& screen) {
  if (gone_) return;
  sink_.Show(screen);
  if (sink_.Broken()) gone_ = true;
}

void ConsoleViewer::Expire(long long now_ms) {
  decoder_.Expire(now_ms);
  PushDecoded();
}

std::optional<int> ConsoleViewer::RunShell() {
  sink_.FinishWithin(1000);
  if (!SendFrameNow(socket_fd_, console::Frame(console::frame::kRunShell, ""))) {
    gone_ = true;
    return std::nullopt;
  }
  // While the shell runs the visit does nothing else: it waits for the console alone, and
  // leaves its terminal to the shell.
  for (;;) {
    pollfd p{socket_fd_, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) break;
    char chunk[kReadChunk];
    const ssize_t n = ::read(socket_fd_, chunk, sizeof chunk);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
    if (n < 0) continue;
    reader_.Feed(std::string_view(chunk, static_cast<std::size_t>(n)));
    while (const std::optional<std::pair<char, std::string>> frame = reader_.Next()) {
      if (frame->first == console::frame::kWindow) sink_.SetSize(SizeFrom(frame->second));
      if (frame->first != console::frame::kShellEnded) continue;
      sink_.RedrawWhole();
      if (frame->second.empty()) return 0;
      return std::atoi(frame->second.c_str());
    }
    if (reader_.Broken()) break;
  }
  gone_ = true;
  return 0;
}

}  // namespace brtr
