// The system clock's local time, and the visit clock that carries the day over at midnight.
#include "platform/clock.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

namespace brtr {

// Reads the host's local time as calendar fields, formats them, and counts time from midnight of a
// starting day. VisitClock turns that day into a day number once, in its constructor, and
// subtracts it from the day number of each later reading.
std::string TimeText(const LocalTime& t) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour % 100, t.minute % 100, t.second % 100);
  return text;
}

std::string DateText(const LocalTime& t) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", t.month % 100, t.day % 100, t.year % 10000);
  return text;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
long long DaysFromCivil(int year, int month, int day) {
  // January and February count as the end of the year before, so a leap day comes last. For
  // 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 gives
  // 0.
  const long long y = static_cast<long long>(year) - (month <= 2 ? 1 : 0);
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long mp = (month + 9) % 12;
  const long long doy = (153 * mp + 2) / 5 + day - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

VisitClock::VisitClock(Clock& clock) : clock_(clock) {
  const LocalTime t = clock_.Now();
  start_day_ = DaysFromCivil(t.year, t.month, t.day);
}

long long VisitClock::Millis() {
  const LocalTime t = clock_.Now();
  // At 00:00:05 on the day after the start, days is 1 and the result is 86405000, not 5000.
  const long long days = DaysFromCivil(t.year, t.month, t.day) - start_day_;
  return ((days * 24 + t.hour) * 60 + t.minute) * 60000LL + t.second * 1000LL + t.millisecond;
}

double VisitClock::Seconds() { return static_cast<double>(Millis() / 1000); }

LocalTime SystemClock::Now() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  // The calendar conversion runs again only when the second changes; the milliseconds are always
  // fresh.
  if (tv.tv_sec != cached_second_) {
    std::tm tm{};
    const std::time_t secs = tv.tv_sec;
    localtime_r(&secs, &tm);
    cached_ = LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
    cached_second_ = tv.tv_sec;
  }
  LocalTime now = cached_;
  now.millisecond = static_cast<int>(tv.tv_usec / 1000);
  return now;
}

}  // namespace brtr
