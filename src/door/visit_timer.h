// The visit clock: when the caller's time ends, the warning before it, the minutes left.
#pragma once

#include <optional>
#include <string>

#include "platform/clock.h"
#include "terminal/terminal.h"

namespace brtr {

class VisitTimer {
 public:
  VisitTimer(VisitClock& clock, Terminal& term) : clock_(clock), term_(term) {}

  // Seconds on the visit's scale (see VisitClock).
  double EndTime = 0;
  bool WarningArmed = false;
  bool ClockStarted = false;

  double ClockSeconds() { return clock_.Seconds(); }
  // Starts the clock on the minutes the drop file gives, one minute kept in hand.
  void StartClock(const std::string& minutes_left);
  long long MinutesLeftNow();
  // The minutes left once the clock has started.
  std::optional<long long> MinutesLeft();
  // When the warning or the end is next due, once the clock has started.
  std::optional<double> NextTimeCheck();
  // Past the end: the caller is told, and the visit is to end.
  bool TimeLimitPassed();
  // Three minutes before the end, once: the caller is told how many are left.
  void CheckTimeWarning();

 private:
  VisitClock& clock_;
  Terminal& term_;
};

}  // namespace brtr
