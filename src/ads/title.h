// The door's fixed screens: the title the caller sees first and the instructions (menu choice "I").
#pragma once

#include "ads/activity.h"

namespace brtr {

class AdsTitle : AdActivity {
 public:
  explicit AdsTitle(AdDesk& desk) : AdActivity(desk) {}

  void TitleScreen();
  void ShowInstructions();
};

}  // namespace brtr
