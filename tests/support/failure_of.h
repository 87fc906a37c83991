// The failure number a step of the door stops with, for tests of what fails and how.
#pragma once

#include <functional>

#include "platform/failure.h"

namespace brtr::test {

// The number of the failure `step` throws; 0 when it runs through.
inline int FailureOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const DoorFailure& failed) {
    return failed.number;
  }
  return 0;
}

}  // namespace brtr::test
