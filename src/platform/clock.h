// Local time of day and date, and the visit's clock that carries the day over at midnight.
#pragma once

#include <string>

namespace brtr {

struct LocalTime {
  int year = 1994;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() = 0;
};

std::string TimeText(const LocalTime& t);  // "HH:MM:SS"
std::string DateText(const LocalTime& t);  // "MM-DD-YYYY"
long long DaysFromCivil(int year, int month, int day);

// Seconds since midnight of the day the visit began: after midnight the count goes on
// past 86,400 instead of falling back to 0, so deadlines set before midnight still come.
class VisitClock {
 public:
  explicit VisitClock(Clock& clock);
  double Seconds();        // whole seconds
  long long Millis();      // the same scale in milliseconds
  LocalTime Now() { return clock_.Now(); }

 private:
  Clock& clock_;
  long long start_day_;
};

// The host's local time.
class SystemClock final : public Clock {
 public:
  LocalTime Now() override;

 private:
  // The calendar fields of the last whole second asked for: the door asks many times a second.
  long long cached_second_ = -1;
  LocalTime cached_;
};

}  // namespace brtr
