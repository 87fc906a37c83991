// What a change of the ads cut short left in the area: each of the door's temporary messages
// is put in place when its change reached the ad file, and dropped when it did not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ads/ad_network.h"
#include "ftn/message_area.h"

namespace brtr::ftn {

// Settles the temporary messages `temporaries` of `area`, keeping the export ledger in
// `ledger_dir` (a new one starting at `first_serial`) in step: an ad's message goes out when
// `copies` finds its ad in the ad file, a withdrawal's when its ad is gone.
void SettleLeftovers(const MessageArea& area, const std::vector<std::string>& temporaries,
                              const WorkDir& ledger_dir, std::uint32_t first_serial, const AdNetwork::CopiesOf& copies);

// The serial after the highest one that temporary names carry (0 for none), so no new
// message takes the name of one left behind.
std::uint32_t SerialAfter(const std::vector<std::string>& temporaries);

}  // namespace brtr::ftn
