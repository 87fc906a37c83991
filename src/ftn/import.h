// barterama --import: takes every new message of the area into the ad file, exactly once.
#pragma once

#include <functional>
#include <string>

#include "ftn/settings.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace brtr::ftn {

struct ImportCounts {
  long long messages = 0;   // new messages read
  long long imported = 0;   // ads of other boards added to the ad file
  long long withdrawn = 0;  // ads removed by their boards' withdrawals
  long long unknown = 0;    // withdrawals of ads this board never had (kept, should the ad come later)
  long long duplicate = 0;  // ads and withdrawals already taken
  long long expired = 0;    // ads that had expired when they came
  long long own = 0;        // this board's own messages
  long long other = 0;      // messages of other programs
  long long damaged = 0;    // the door's messages, damaged
  long long refused = 0;    // the door's messages whose origins disagree

  // The one line the import prints: "messages 5, imported 2, withdrawn 1, ...".
  std::string Line() const;
};

// Ads imported are appended in runs of at most this many, each run one append.
inline constexpr std::size_t kImportBatch = 2048;

// Reads the messages of `net`'s area above the ledger's high-water mark and acts on each, all
// under brtr.lck: ads of other boards go into the ad file of `door_dir` (each once, however
// often it comes; an ad already expired on `now` not at all), withdrawals remove their ads,
// the rest is counted. Never changes a file of the area. Problems with single messages go to
// `note`; a file of the door's own that cannot be used throws its DoorFailure.
ImportCounts ImportArea(const WorkDir& door_dir, const NetSettings& net, const LocalTime& now,
                        const std::function<void(const std::string&)>& note);

}  // namespace brtr::ftn
