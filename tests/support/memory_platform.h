// The in-memory platform: a settable clock, a fake caller's line, a scripted sysop and caller.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace brtr::test {

// A clock the test sets and moves. It never moves by itself.
class FakeClock final : public Clock {
 public:
  FakeClock();
  LocalTime Now() override;
  void Set(int year, int month, int day, int hour, int minute, int second);
  void Advance(long long ms);
  long long EpochMs() const { return epoch_ms_; }
  void SetEpochMs(long long ms) { epoch_ms_ = ms; }

 private:
  long long epoch_ms_ = 0;  // milliseconds since 1970-01-01 00:00 local time
};

// The caller's end of the line, kept by the test beyond the door's life.
struct CallerEnd {
  std::deque<std::uint8_t> to_door;  // bytes the caller has typed, not yet read
  std::string received;              // everything the door sent
  bool carrier = true;
  bool closed = false;
  bool open = false;
  LineSettings settings;
  // Whether the caller reads what the door sends. One who does not leaves it in the line's
  // queue; `will_take` more bytes are still taken meanwhile (a caller who reads now and then).
  bool reading = true;
  std::size_t will_take = 0;
  // Unsent bytes from this many on are a backlog, as on a real line.
  std::size_t backlog_limit = 64 * 1024;
  std::size_t most_unsent = 0;  // the most the queue ever held
  std::size_t dropped = 0;      // unsent bytes the door dropped, at a limit or at close
  std::string left_at_close;    // what was still unsent when the door closed the line
  void Type(std::string_view bytes) { to_door.insert(to_door.end(), bytes.begin(), bytes.end()); }
};

class FakeLine final : public SerialLine {
 public:
  explicit FakeLine(std::shared_ptr<CallerEnd> end) : end_(std::move(end)) {}
  bool HasInput() override { return end_->carrier && !OutputBacklogged() && !end_->to_door.empty(); }
  std::uint8_t ReadByte() override;
  void Send(std::string_view bytes) override;
  std::size_t UnsentBytes() const override { return unsent_.size(); }
  bool OutputBacklogged() const override { return unsent_.size() >= end_->backlog_limit; }
  void PolledOutput(short) override { Deliver(); }
  void DropUnsent() override;
  bool CarrierPresent() override { return end_->carrier; }
  void Close() override;

 private:
  // The caller takes what it reads of the queue.
  void Deliver();

  std::shared_ptr<CallerEnd> end_;
  std::string unsent_;
};

class FakePorts final : public SerialPorts {
 public:
  explicit FakePorts(std::shared_ptr<CallerEnd> end) : end_(std::move(end)) {}
  std::unique_ptr<SerialLine> Open(const LineSettings& settings) override;
  std::optional<int> fail_with;  // the failure number an open throws, if set
  int opens = 0;

 private:
  std::shared_ptr<CallerEnd> end_;
};

// Runs `on_update` at every drawing the door asks for, that is after each local write: a test
// can press a sysop's key in the middle of a screen.
class FakeDisplay final : public Display {
 public:
  void Flush() override {
    ++flushes;
    if (on_update) on_update();
  }
  void Update() override {
    if (on_update) on_update();
  }
  int flushes = 0;
  std::function<void()> on_update;
};

// A sysop's keyboard that can be taken away (a terminal that has gone).
class FakeKeyboard final : public Keyboard {
 public:
  bool Present() const override { return present; }
  bool present = true;
};

// What the door told the sysop's console of the visit.
class FakeConsole final : public Console {
 public:
  void Describe(std::function<VisitInfo()> describe) override { this->describe = std::move(describe); }
  std::function<VisitInfo()> describe;
};

class FakeShell final : public Shell {
 public:
  void RunInteractive() override {
    ++runs;
    if (during) during();
  }
  int runs = 0;
  // What happens while the shell runs: the clock moves, the caller hangs up, it fails.
  std::function<void()> during;
};

// Thrown when the door waits for input that the script will never give.
struct ScriptExhausted {
  std::string where;
};

// Everything a visit needs, in memory. Waits move the fake clock: to the next scripted
// event when it comes before the wait's deadline, else to the deadline.
class MemoryPlatform final : public Waiter {
 public:
  MemoryPlatform();
  Platform& platform() { return platform_; }

  // The sysop presses keys (through the keyboard decoder's output queue).
  void SysopKey(const PcKey& key) { keyboard.Keys().Push(key); }
  void SysopTypes(std::string_view text);
  // The bytes a sysop's terminal sends (escape sequences included), decoded as the door's
  // key decoder decodes them, a lone Escape settled at once; the keys are pressed.
  void SysopSends(std::string_view bytes);
  // Runs `action` once the door has waited `delay_s` seconds of visit time from now.
  void After(double delay_s, std::function<void()> action);
  void RequestTermination() { terminate_ = true; }

  void WaitForInput(std::optional<long long> timeout_ms, SerialLine* line, bool hot_keys) override;
  void WaitForOutput(std::optional<long long> timeout_ms, SerialLine* line) override;
  bool TerminationRequested() override { return terminate_; }

  Screen screen;
  FakeDisplay display;
  FakeKeyboard keyboard;
  std::shared_ptr<CallerEnd> caller = std::make_shared<CallerEnd>();
  FakePorts ports{caller};
  FakeClock clock;
  FakeShell shell;
  FakeConsole console;
  int waits = 0;
  std::vector<std::optional<long long>> wait_timeouts;
  // Waits that watched no caller's line (the sysop's own key waits).
  int keyboard_only_waits = 0;
  // Waits for a backlogged line to take output.
  int output_waits = 0;

 private:
  // The caller takes what it reads of the line's unsent output; true when it took any, which
  // ends the wait as the line's room would.
  bool Delivered(SerialLine* line);
  // The wait's time passes: the next scripted event, if it comes first, happens.
  void Pass(std::optional<long long> timeout_ms);
  struct Event {
    long long at_ms;
    std::function<void()> action;
  };
  std::deque<Event> events_;
  bool terminate_ = false;
  Platform platform_;
};

}  // namespace brtr::test
