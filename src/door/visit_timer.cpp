// The visit clock: the end of the caller's time, the warning three minutes before it, the minutes left.
#include "door/visit_timer.h"

#include <algorithm>
#include <cmath>

#include "terminal/text.h"

namespace brtr {
namespace {

// The whole minutes in a span of seconds. A drop file may give any number of minutes, even
// more than a double holds, so the figure is kept within what a whole number can carry.
long long WholeMinutes(double seconds) {
  constexpr double kMost = 1e18;
  const double minutes = std::floor(seconds / 60);
  if (std::isnan(minutes)) return 0;
  return static_cast<long long>(std::clamp(minutes, -kMost, kMost));
}

}  // namespace

std::optional<long long> VisitTimer::MinutesLeft() {
  if (!ClockStarted) return std::nullopt;
  return MinutesLeftNow();
}

long long VisitTimer::MinutesLeftNow() { return WholeMinutes(EndTime - ClockSeconds()); }

void VisitTimer::StartClock(const std::string& minutes_left) {
  const double start = ClockSeconds();
  const double minutes = NumericValue(minutes_left);
  EndTime = start + minutes * 60 - 60;
  WarningArmed = true;
  ClockStarted = true;
}

bool VisitTimer::TimeLimitPassed() {
  if (!ClockStarted) return false;
  if (ClockSeconds() > EndTime) {
    term_.DropUnsentOutput();
    term_.NoticeText = "TIME LIMIT EXCEEDED!";
    term_.ShowNotice();
    return true;
  }
  return false;
}

void VisitTimer::CheckTimeWarning() {
  if (!ClockStarted) return;
  const double threshold = EndTime - 180;
  if (ClockSeconds() > threshold && WarningArmed) {
    term_.NoticeText = "** YOU HAVE" + NumberText(MinutesLeftNow()) + " MINUTES REMAINING!! **";
    term_.StartNoticeLine();
    term_.SendRemote("\x07\r");
    term_.ShowNotice();
    WarningArmed = false;
  }
}

std::optional<double> VisitTimer::NextTimeCheck() {
  if (!ClockStarted) return std::nullopt;
  return WarningArmed ? EndTime - 180 : EndTime;
}

}  // namespace brtr
