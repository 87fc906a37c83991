// Menu choice "A": composing an ad and appending it to the ad file.
#pragma once

#include "ads/activity.h"

namespace brtr {

class AdPosting : AdActivity {
 public:
  explicit AdPosting(AdDesk& desk) : AdActivity(desk) {}

  // Asks for the category and up to five lines, previews the ad and appends it on approval.
  void PostAd();
};

}  // namespace brtr
