// The caller's output on its way out: non-blocking writes, the backlog, the bounded last flush.
#include "line/send_queue.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/termination.h"

namespace brtr {
namespace {

// How long closing the line waits for a caller to take the rest of the output.
constexpr long long kLastOutputMs = 1000;

long long MonotonicMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

void SendQueue::Put(std::string_view bytes) {
  if (state_.Gone()) return;
  if (Unsent() > 0) {
    unsent_.append(bytes);
    WriteUnsent();
    return;
  }
  bytes.remove_prefix(WriteNow(bytes));
  if (!state_.hung_up && !bytes.empty()) unsent_.assign(bytes);
}

bool SendQueue::Polled(short revents) {
  if ((revents & POLLNVAL) != 0) {
    state_.hung_up = true;
    Drop();
    return false;
  }
  if (revents == 0) return false;
  WriteUnsent();
  // A hang-up the write did not show is looked at by the next carrier check.
  return (revents & (POLLHUP | POLLERR)) != 0;
}

void SendQueue::WriteUnsent() {
  if (state_.Gone() || Unsent() == 0) return;
  unsent_pos_ += WriteNow(std::string_view(unsent_).substr(unsent_pos_));
  if (state_.hung_up || unsent_pos_ == unsent_.size()) {
    Drop();
  } else if (unsent_pos_ >= kUnsentCap) {
    // What has gone is given back, so the queue keeps to the size of what is still to go.
    unsent_.erase(0, unsent_pos_);
    unsent_pos_ = 0;
  }
}

// Writes as much of the bytes as the line takes without waiting; returns how many it took.
// A caller who has gone away is a lost carrier.
std::size_t SendQueue::WriteNow(std::string_view bytes) {
  std::size_t taken = 0;
  while (taken < bytes.size()) {
    // On a socket, MSG_NOSIGNAL turns a vanished caller into EPIPE rather than SIGPIPE, and
    // MSG_DONTWAIT keeps a socket the BBS handed over in blocking mode from blocking.
    const ssize_t n = socket_ ? ::send(fd_, bytes.data() + taken, bytes.size() - taken, MSG_NOSIGNAL | MSG_DONTWAIT)
                              : ::write(fd_, bytes.data() + taken, bytes.size() - taken);
    if (n > 0) {
      taken += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The caller has gone; what is left of the output has nobody to go to.
    state_.hung_up = true;
    break;
  }
  return taken;
}

// A termination signal ends the wait at once: it is held off between the look at the flag
// and the wait, and let in only inside the wait.
void SendQueue::Finish() {
  if (Unsent() == 0 || state_.hung_up) {
    Drop();
    return;
  }
  sigset_t held, before;
  sigemptyset(&held);
  for (const int sig : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&held, sig);
  ::pthread_sigmask(SIG_BLOCK, &held, &before);
  const long long until = MonotonicMs() + kLastOutputMs;
  while (Unsent() > 0 && !state_.hung_up && !TerminationSignalled()) {
    const long long left = until - MonotonicMs();
    if (left <= 0) break;
    pollfd p{fd_, POLLOUT, 0};
    const timespec wait{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000};
    const int ready = ::ppoll(&p, 1, &wait, &before);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    Polled(p.revents);
    if ((p.revents & POLLOUT) == 0) break;
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  Drop();
}

}  // namespace brtr
