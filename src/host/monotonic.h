// The host's monotonic clock in milliseconds, for the waits, the drawing and the keys' timing.
#pragma once

#include <time.h>

namespace brtr {

inline long long MonotonicMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace brtr
