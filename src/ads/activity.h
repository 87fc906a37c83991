// What the ads' activities share: the door, its terminal, the ad file, the one ad buffer and
// the network.
#pragma once

#include "ads/ad_file.h"
#include "ads/ad_network.h"
#include "door/door.h"

namespace brtr {

// The ad file and the ad buffer of one visit, beside the door they serve.
struct AdDesk {
  explicit AdDesk(Door& visit) : door(visit), file(visit.Dir()) {}

  Door& door;
  AdFile file;
  // The one ad buffer the activities work in.
  AdRecord ad;
  // The echomail network the ad file tells of its changes; none for a board on its own.
  AdNetwork* network = nullptr;
};

// An activity of the menu (posting, browsing, removing, the bulletins, the fixed screens):
// the shared pieces under the names its routines use.
class AdActivity {
 protected:
  explicit AdActivity(AdDesk& desk)
      : door_(desk.door), t_(desk.door.Term), file_(desk.file), Ad(desk.ad), network_(desk.network) {}

  Door& door_;
  Terminal& t_;
  AdFile& file_;
  AdRecord& Ad;
  AdNetwork*& network_;
};

}  // namespace brtr
