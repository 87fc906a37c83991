// The door's one poll(): what is due is taken in first, the picture drawn, then one wait for all.
#include "host/poll_wait.h"

#include <sched.h>

#include <algorithm>
#include <climits>
#include <cstddef>

#include "host/monotonic.h"

namespace brtr {
namespace {

// A wait on a line whose carrier only shows on a modem line looks again this often.
constexpr long long kCarrierPollMs = 1000;

}  // namespace

void PollWait::WaitForInput(std::optional<long long> timeout_ms, SerialLine* line, bool hot_keys) {
  terminal_.Start();
  KeyQueue& keys = view_.Keys();
  const auto input_waiting = [&] {
    return SignalHandlers::TerminationRequested() || !keys.Empty() || (hot_keys && keys.AnyServable()) ||
           (line != nullptr && line->HasInput());
  };
  // Input that has come already is taken in before the sysop's screen is drawn: keys typed
  // back to back are answered at once, and the drawing that follows shows them all. While
  // input keeps coming the screen is still drawn every little while.
  if (input_waiting() || Look(0, line) || input_waiting()) {
    if (SignalHandlers::ResizePending() || view_.FlushDue(MonotonicMs())) view_.Flush();
    return;
  }
  // The caller's bytes have just been written. On a pty the kernel hands them to the reader
  // from a worker on this CPU, and a reader woken through a pipe or a socket is often put on
  // this CPU too (the wake-up says the writer is about to sleep): they get it before the
  // sysop's screen is drawn, so drawing it never holds back what the caller sees. One yield
  // per wait, only when there is a screen to draw and a caller's line to give way to: with
  // none (a LOCAL visit, a wait for the sysop's key alone) the drawing is the echo itself.
  if (view_.Drawing() && line != nullptr) ::sched_yield();
  view_.Flush();
  Look(timeout_ms, line);
}

// The sysop's screen is drawn first, so it shows what the door was doing when the caller
// stopped taking its output.
void PollWait::WaitForOutput(std::optional<long long> timeout_ms, SerialLine* line) {
  terminal_.Start();
  if (SignalHandlers::TerminationRequested() || view_.Keys().AnyServable()) return;
  if (line != nullptr && (!line->OutputBacklogged() || !line->CarrierPresent())) return;
  view_.Flush();
  Look(timeout_ms, line);
}

// One poll() of everything a wait watches, up to `timeout_ms` (none: no limit), and what it
// found taken in: the line told, the keys read, the sysop's terminal written to. True when
// it found anything at all.
bool PollWait::Look(std::optional<long long> timeout_ms, SerialLine* line) {
  std::vector<pollfd>& fds = fds_;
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
  const bool keyboard_on = terminal_.KeysOn();
  if (keyboard_on) keyboard_slot = add(terminal_.InFd(), POLLIN);
  // Unsent output goes as the line takes it. A backlogged line is watched for room alone: its
  // input waits until the caller takes output again (a hang-up shows all the same).
  const bool unsent = line != nullptr && line->UnsentBytes() > 0;
  if (line != nullptr && line->PollFd() >= 0) {
    line_slot = add(line->PollFd(), line->OutputBacklogged() ? 0 : POLLIN);
    if (unsent && line->WriteFd() == line->PollFd()) fds[line_slot].events |= POLLOUT;
  }
  if (unsent && line->WriteFd() >= 0 && line->WriteFd() != line->PollFd()) output_slot = add(line->WriteFd(), POLLOUT);
  if (signals_.WakeFd() >= 0) wake_slot = add(signals_.WakeFd(), POLLIN);
  // A sysop's terminal that has not taken the last drawing is written to when it will.
  if (terminal_.DisplayOn() && terminal_.Sink()->Pending()) screen_slot = add(terminal_.OutFd(), POLLOUT);
  // The console's socket, a console's connection: one more descriptor each, and no wake-up
  // while nobody attaches or types.
  const std::size_t console_from = fds.size();
  if (console_) console_->Watch(fds);

  const bool waiting = timeout_ms != 0;
  std::optional<long long> limit;
  const auto shorten = [&limit](long long ms) { limit = limit ? std::min(*limit, ms) : ms; };
  if (timeout_ms) shorten(std::max(0LL, *timeout_ms));
  const std::optional<long long> escape_deadline = keyboard_on ? view_.EscapeDeadline() : std::nullopt;
  if (escape_deadline) shorten(std::max(0LL, *escape_deadline - MonotonicMs()));
  // When a lone Escape typed on the console is settled, or a silent connection hung up on;
  // -1 when neither waits.
  const long long console_due = console_ ? console_->Deadline().value_or(-1) : -1;
  if (console_due >= 0) shorten(std::max(0LL, console_due - MonotonicMs()));
  if (line != nullptr && line->NeedsCarrierPolling()) shorten(kCarrierPollMs);
  const int poll_ms = limit ? static_cast<int>(std::min<long long>(*limit, INT_MAX)) : -1;

  const int ready = ::poll(fds.data(), fds.size(), poll_ms);
  // A signal ends the wait it arrives in.
  if (ready < 0) return true;
  const long long now = MonotonicMs();
  // What a wake-up brings is drawn at the next wait, after the caller's echo has gone out:
  // neither the screen nor the keyboard is due again right away.
  if (waiting) view_.Waited(now);
  if (wake_slot >= 0 && fds[wake_slot].revents != 0) signals_.DrainWakeups();
  if (line_slot >= 0) line->Polled(fds[line_slot].revents);
  const int room_slot = output_slot >= 0 ? output_slot : line_slot;
  if (unsent && room_slot >= 0) line->PolledOutput(fds[room_slot].revents);
  if (screen_slot >= 0 && fds[screen_slot].revents != 0) view_.Flush();
  if (console_) {
    console_->Take(fds.data() + console_from, now);
    if (console_->TookKeys()) view_.ConsoleTyped();
    if (console_due >= 0 && console_due <= now) console_->Expire(now);
  }

  if (keyboard_slot >= 0) {
    const short revents = fds[keyboard_slot].revents;
    view_.KeysRead(now);
    // Take in the keys now, so hot keys are marked and a lone Escape is settled.
    if (revents != 0 || (escape_deadline && *escape_deadline <= now)) view_.Pump();
    if ((revents & (POLLERR | POLLNVAL)) != 0 || ((revents & POLLHUP) != 0 && (revents & POLLIN) == 0)) {
      terminal_.KeyboardGone();
    }
  }
  return ready > 0;
}

}  // namespace brtr
