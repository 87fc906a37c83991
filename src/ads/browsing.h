// Menu choice "V": the list of categories and the ads one by one.
#pragma once

#include "ads/activity.h"

namespace brtr {

class AdBrowsing : AdActivity {
 public:
  explicit AdBrowsing(AdDesk& desk) : AdActivity(desk) {}

  // Offers the list of categories, then shows the ad asked for and moves with P, N, V and Q.
  void BrowseAds();
};

}  // namespace brtr
