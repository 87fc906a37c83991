// Menu choice "R": the caller's own ads and the removal of one of them.
#pragma once

#include "ads/activity.h"

namespace brtr {

class AdRemoving : AdActivity {
 public:
  explicit AdRemoving(AdDesk& desk) : AdActivity(desk) {}

  // Lists the caller's own ads and removes the one chosen once the caller confirms it.
  void RemoveAd();
};

}  // namespace brtr
