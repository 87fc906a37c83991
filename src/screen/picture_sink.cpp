// Draws the screen model on a descriptor without ever blocking the visit.
#include "screen/picture_sink.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace brtr {
namespace {

// Drawings become bytes queued in unsent_, which SendUnsent writes from unsent_at_ on until the
// descriptor would block. While some are left, Show draws nothing, so screens in between are
// skipped and a later call draws the difference from last_drawn_. A write that fails for good
// breaks the sink and drops the queue. The clock is monotonic, so changing the system time cannot
// stretch FinishWithin.
long long NowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

PictureSink::PictureSink(int fd, std::function<std::string(std::string)> wrap) : fd_(fd), wrap_(std::move(wrap)) {}

void PictureSink::SetSize(TerminalSize size) {
  if (size.rows != size_.rows || size.cols != size_.cols) size_changed_ = true;
  size_ = size;
}

void PictureSink::Show(const Screen& screen) {
  // A screen turned away here is not remembered: the caller must call Show again for it to appear.
  if (broken_ || SendUnsent()) return;
  std::string bytes;
  if (!drawn_ || full_redraw_ || size_changed_) {
    full_redraw_ = false;
    size_changed_ = false;
    bytes = RenderFull(screen, size_);
    drawn_ = true;
  } else {
    bytes = RenderDiff(last_drawn_, screen, size_);
  }
  last_drawn_ = screen;
  Write(std::move(bytes));
}

void PictureSink::Write(std::string bytes) {
  if (bytes.empty() || broken_) return;
  unsent_ += wrap_ ? wrap_(std::move(bytes)) : bytes;
  SendUnsent();
}

bool PictureSink::SendUnsent() {
  while (!broken_ && unsent_at_ < unsent_.size()) {
    const ssize_t n = ::write(fd_, unsent_.data() + unsent_at_, unsent_.size() - unsent_at_);
    if (n > 0) {
      unsent_at_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    broken_ = true;
  }
  // Reached when all is written and also when the sink has just broken, so false does not prove
  // delivery.
  unsent_.clear();
  unsent_at_ = 0;
  return false;
}

void PictureSink::FinishWithin(int timeout_ms) {
  const long long until = NowMs() + timeout_ms;
  while (SendUnsent()) {
    // Worked out anew each round, so partial writes and signals do not extend the wait.
    const long long left = until - NowMs();
    if (left <= 0) return;
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return;
  }
}

}  // namespace brtr
