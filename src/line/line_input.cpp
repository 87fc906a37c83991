// The caller's input: one read() a look, telnet and UTF-8 decoding into the buffer, hang-ups seen.
#include "line/line_input.h"

#include <poll.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <string_view>

#include "platform/failure.h"

namespace brtr {
namespace {

// The most a single read takes in; reads are whole chunks, never a byte per system call.
constexpr std::size_t kReadChunk = 4096;

// Errors that mean the other end of the line has gone away.
bool IsHangUpError(int err) {
  return err == EPIPE || err == EIO || err == ECONNRESET || err == ENXIO || err == ENOTCONN ||
         err == ETIMEDOUT;
}

}  // namespace

void LineInput::Polled(short revents) {
  if ((revents & POLLNVAL) != 0 || ((revents & (POLLHUP | POLLERR)) != 0 && (revents & POLLIN) == 0)) {
    state_.hung_up = true;
  }
  // Hung up with bytes still to read: they are the caller's, the end of file after them ends it.
  if ((revents & (POLLHUP | POLLERR)) != 0) hang_up_seen_ = true;
  input_ = (revents & (POLLIN | POLLHUP | POLLERR)) != 0 ? Ready::kReady : Ready::kQuiet;
}

std::uint8_t LineInput::ReadByte() {
  assert(pos_ < buffer_.size());
  if (pos_ >= buffer_.size()) return 0;
  const auto byte = static_cast<std::uint8_t>(buffer_[pos_++]);
  if (pos_ == buffer_.size()) {
    buffer_.clear();
    pos_ = 0;
  }
  return byte;
}

void LineInput::TakeIn(bool ready_known) {
  for (;;) {
    if (!ready_known) {
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, 0);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) FailFromErrno(errno);
      if (ready == 0) {
        input_ = Ready::kQuiet;
        return;
      }
      if (p.revents & POLLNVAL) {
        state_.hung_up = true;
        return;
      }
    }
    ready_known = false;
    unsigned char chunk[kReadChunk];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      Store(chunk, static_cast<std::size_t>(n));
      // A full chunk may have more behind it; after less, the next wait will tell.
      input_ = static_cast<std::size_t>(n) == sizeof chunk ? Ready::kUnknown : Ready::kQuiet;
      return;
    }
    if (n == 0) {
      state_.hung_up = true;
      return;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      input_ = Ready::kQuiet;
      return;
    }
    if (IsHangUpError(errno)) {
      state_.hung_up = true;
      return;
    }
    FailFromErrno(errno);
  }
}

void LineInput::Store(const unsigned char* raw, std::size_t size) {
  if (pos_ > 0) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  const bool utf8 = charset_ == CallerCharset::kUtf8;
  std::string_view data(reinterpret_cast<const char*>(raw), size);
  if (telnet_) {
    // Telnet's commands come out first; a UTF-8 caller's bytes are decoded after that.
    if (utf8) telnet_data_.clear();
    std::string replies;
    telnet_session_.Feed(raw, size, utf8 ? telnet_data_ : buffer_, replies);
    // Answers to the client's requests are the line's own business, never caller data.
    if (!replies.empty()) replies_.Put(replies);
    if (!utf8) return;
    data = telnet_data_;
  }
  if (utf8) {
    utf8_keys_.Feed(data, buffer_);
  } else {
    buffer_.append(data);
  }
}

void LineInput::WatchForHangUp() {
  pollfd p{fd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) input_ = Ready::kQuiet;
  if (ready > 0 && (p.revents & POLLIN) != 0) input_ = Ready::kReady;
  if (ready <= 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) return;
  if ((p.revents & POLLIN) && !(p.revents & POLLNVAL)) {
    hang_up_seen_ = true;
    TakeIn();
  } else {
    state_.hung_up = true;
  }
}

}  // namespace brtr
