// The classified ads: the visit's purge, title and menu, and the activities the menu offers.
#pragma once

#include "ads/activity.h"
#include "ads/ad_network.h"
#include "ads/browsing.h"
#include "ads/bulletins.h"
#include "ads/posting.h"
#include "ads/removing.h"
#include "ads/title.h"
#include "door/door.h"

namespace brtr {

class Ads {
 public:
  explicit Ads(Door& door);

  // The visit after startup: purge, title screen, then the menu until the caller leaves.
  void Run();
  // The echomail network every change of the ads is told of (none: the board keeps its ads
  // to itself).
  void UseNetwork(AdNetwork* network);

  void PurgeExpired();
  void TitleScreen() { title_.TitleScreen(); }
  [[noreturn]] void MainMenu();
  void PostAd() { posting_.PostAd(); }
  void BrowseAds() { browsing_.BrowseAds(); }
  void RemoveAd() { removing_.RemoveAd(); }
  [[noreturn]] void WriteBulletins() { bulletins_.WriteBulletins(); }
  void ShowInstructions() { title_.ShowInstructions(); }

 private:
  Door& door_;
  Terminal& t_;
  // The ad file, the ad buffer and the network every activity below works with.
  AdDesk desk_;
  AdsTitle title_;
  AdPosting posting_;
  AdBrowsing browsing_;
  AdRemoving removing_;
  Bulletins bulletins_;
};

}  // namespace brtr
