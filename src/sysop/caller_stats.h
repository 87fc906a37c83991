// F2: what the door knows of the caller, on the sysop's screen only.
#pragma once

#include "door/door.h"

namespace brtr {

class CallerStatsScreen {
 public:
  explicit CallerStatsScreen(Door& door) : door_(door), t_(door.Term) {}

  // Shows the caller's records until the sysop presses a key, while the caller is told to wait.
  void CallerStats();

 private:
  Door& door_;
  Terminal& t_;
};

}  // namespace brtr
