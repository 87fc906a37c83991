// The in-memory platform: a settable clock, a fake caller's line, a scripted sysop and caller.
#include "support/memory_platform.h"

#include <poll.h>

#include <algorithm>

#include "platform/failure.h"
#include "screen/key_decoder.h"

namespace brtr::test {
namespace {

// Civil date of a day count since 1970-01-01 (Howard Hinnant's algorithm).
void CivilFromDays(long long z, int& year, int& month, int& day) {
  // Day 0 becomes 1 March of year 0, which puts the leap day last in its year. Day count 0 becomes
  // 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, which gives 1 January 1970.
  z += 719468;
  // Division truncates toward zero, so a negative count is shifted first to land in the era below.
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close a year that began in March, so they belong to the next calendar
  // year.
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

}  // namespace

FakeClock::FakeClock() { Set(1994, 6, 15, 14, 3, 27); }

void FakeClock::Set(int year, int month, int day, int hour, int minute, int second) {
  epoch_ms_ = (((DaysFromCivil(year, month, day) * 24 + hour) * 60 + minute) * 60 + second) * 1000LL;
}

void FakeClock::Advance(long long ms) { epoch_ms_ += ms; }

LocalTime FakeClock::Now() {
  const long long ms_per_day = 86400000LL;
  long long days = epoch_ms_ / ms_per_day;
  long long rest = epoch_ms_ % ms_per_day;
  // Before 1970 the remainder is negative: -1 ms becomes day -1 with 86399999 ms, that is
  // 23:59:59.999 on 31 December 1969.
  if (rest < 0) {
    rest += ms_per_day;
    --days;
  }
  LocalTime t;
  CivilFromDays(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(rest / 3600000);
  t.minute = static_cast<int>(rest / 60000 % 60);
  t.second = static_cast<int>(rest / 1000 % 60);
  t.millisecond = static_cast<int>(rest % 1000);
  return t;
}

// The queue must hold a byte, since front() of an empty deque is undefined; HasInput() tells.
std::uint8_t FakeLine::ReadByte() {
  const std::uint8_t byte = end_->to_door.front();
  end_->to_door.pop_front();
  return byte;
}

void FakeLine::Send(std::string_view bytes) {
  // Without carrier the bytes vanish, and are not counted as dropped.
  if (!end_->carrier) return;
  unsent_.append(bytes);
  Deliver();
  // Measured after delivery, so bytes taken at once do not count.
  end_->most_unsent = std::max(end_->most_unsent, unsent_.size());
}

void FakeLine::Deliver() {
  std::size_t n = unsent_.size();
  // With 10 bytes unsent and will_take 4, four are received, six stay queued and the allowance
  // falls to 0.
  if (!end_->reading) {
    n = std::min(n, end_->will_take);
    end_->will_take -= n;
  }
  end_->received.append(unsent_, 0, n);
  unsent_.erase(0, n);
}

void FakeLine::DropUnsent() {
  end_->dropped += unsent_.size();
  unsent_.clear();
}

void FakeLine::Close() {
  end_->closed = true;
  Deliver();
  // Copied before DropUnsent() clears the queue and adds these bytes to the dropped count.
  end_->left_at_close = unsent_;
  DropUnsent();
}

std::unique_ptr<SerialLine> FakePorts::Open(const LineSettings& settings) {
  // Counted before the failure check, so failed attempts count too.
  ++opens;
  if (fail_with) throw DoorFailure{*fail_with};
  end_->settings = settings;
  end_->open = true;
  return std::make_unique<FakeLine>(end_);
}

MemoryPlatform::MemoryPlatform()
    : platform_{screen, display, keyboard, ports, clock, *this, shell, console} {}

void MemoryPlatform::SysopTypes(std::string_view text) {
  for (char c : text) SysopKey(CharKey(static_cast<std::uint8_t>(c)));
}

void MemoryPlatform::SysopSends(std::string_view bytes) {
  KeyDecoder decoder;
  // All bytes carry time 0, so no timeout can split a sequence; only an unfinished ending is left
  // for Expire().
  for (const char c : bytes) decoder.Feed(static_cast<std::uint8_t>(c), 0);
  decoder.Expire(KeyDecoder::kEscapeTimeoutMs);
  while (const std::optional<PcKey> key = decoder.Next()) SysopKey(*key);
}

void MemoryPlatform::After(double delay_s, std::function<void()> action) {
  const long long at = clock.EpochMs() + static_cast<long long>(delay_s * 1000);
  Event event{at, std::move(action)};
  // Keeps the events sorted by time, as Pass() relies on; those due at the same moment run in the
  // order they were added.
  const auto pos = std::upper_bound(events_.begin(), events_.end(), at,
                                    [](long long t, const Event& e) { return t < e.at_ms; });
  events_.insert(pos, std::move(event));
}

void MemoryPlatform::WaitForInput(std::optional<long long> timeout_ms, SerialLine* line, bool hot_keys) {
  ++waits;
  wait_timeouts.push_back(timeout_ms);
  if (line == nullptr) ++keyboard_only_waits;
  if (Delivered(line)) return;
  const KeyQueue& keys = keyboard.Keys();
  if (!keys.Empty() || (hot_keys && keys.AnyServable()) || terminate_) return;
  // A lost carrier ends the wait too, without moving the clock.
  if (line != nullptr && (line->HasInput() || !line->CarrierPresent())) return;
  Pass(timeout_ms);
}

void MemoryPlatform::WaitForOutput(std::optional<long long> timeout_ms, SerialLine* line) {
  ++waits;
  ++output_waits;
  wait_timeouts.push_back(timeout_ms);
  if (Delivered(line)) return;
  if (keyboard.Keys().AnyServable() || terminate_) return;
  if (line != nullptr && (!line->OutputBacklogged() || !line->CarrierPresent())) return;
  Pass(timeout_ms);
}

bool MemoryPlatform::Delivered(SerialLine* line) {
  if (line == nullptr) return false;
  const std::size_t unsent = line->UnsentBytes();
  line->PolledOutput(POLLOUT);
  return line->UnsentBytes() < unsent;
}

void MemoryPlatform::Pass(std::optional<long long> timeout_ms) {
  const long long now = clock.EpochMs();
  // An event due exactly at the deadline still runs, and without a timeout the first one runs
  // however far off it is. One wait runs at most one event.
  if (!events_.empty() && (!timeout_ms || events_.front().at_ms <= now + *timeout_ms)) {
    // Taken off the queue before it runs, because the action may call After() and change the
    // queue.
    Event next = std::move(events_.front());
    events_.pop_front();
    // The clock may already be past the event's time, and must not be turned back.
    clock.SetEpochMs(std::max(now, next.at_ms));
    next.action();
    return;
  }
  if (!timeout_ms) throw ScriptExhausted{"the door waits for a key that nobody will press"};
  clock.Advance(*timeout_ms);
}

}  // namespace brtr::test
