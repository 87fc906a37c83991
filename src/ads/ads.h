// The classified ads: the title screen, the menu and the activities it offers.
#pragma once

#include <string>

#include "ads/ad_file.h"
#include "ads/ad_network.h"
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
  void TitleScreen();
  [[noreturn]] void MainMenu();
  void PostAd();
  void BrowseAds();
  void RemoveAd();
  [[noreturn]] void WriteBulletins();
  void ShowInstructions();

  // The one ad buffer the activities work in.
  AdRecord Ad;

 private:
  // Builds both bulletins from the ad file and writes them, with the carrier watch held.
  void WriteBulletinFiles(const std::string& plain_path, const std::string& ansi_path);

  Door& door_;
  Terminal& t_;
  AdFile file_;
  AdNetwork* network_ = nullptr;
};

}  // namespace brtr
