// An ad and a withdrawal as echomail messages, and what a message of the area is to the door.
#pragma once

#include <string>
#include <string_view>

#include "ads/ad_file.h"
#include "ftn/ad_kludge.h"
#include "ftn/settings.h"
#include "ftn/stored_message.h"
#include "platform/clock.h"

namespace brtr::ftn {

// The message of an ad: from the poster, to "All", the category as its subject, the five lines
// as its text; MSGID (the ad's key), PID, CHRS and the door's kludge; tear and origin lines.
StoredMessage AdMessage(const NetSettings& net, const AdKey& key, const AdRecord& ad, const LocalTime& now);

// The message that withdraws the ad `ad_key`, itself known by `msgid`.
StoredMessage WithdrawalMessage(const NetSettings& net, const AdKey& msgid, const AdKey& ad_key, const AdRecord& ad,
                                const LocalTime& now);

enum class MessageKind {
  kAd,          // an ad of another board
  kWithdrawal,  // another board withdraws one of its ads
  kOwn,         // written by this board (or claiming to be)
  kOther,       // a message of another program, or of another area
  kDamaged,     // the door's kludge, but something of the message is missing or wrong
  kRefused,     // the addresses of its origin disagree: a forgery, or a key not its sender's
};

struct AreaMessage {
  MessageKind kind = MessageKind::kOther;
  AdKey msgid;
  AdKey key;
  AdRecord record;   // an ad's record, as it came (not yet made safe to show)
  std::string date;  // the ad's date (of a withdrawal: the withdrawn ad's)
  std::string why;   // for kDamaged and kRefused: what is wrong, for the sysop's log
};

// What a message read from the area is. An ad and a withdrawal are honoured only when the
// MSGID's address, the origin line's address, the key's address and the first PATH entry
// (when there is one) agree, and it came in through the tosser (a message with the Local
// attribute was written on this board); an ad's key is its MSGID.
AreaMessage ClassifyMessage(const StoredMessage& message, const NetSettings& net);

// An ad from the network made safe to keep and show: every byte outside code page 437's
// printable range (0-31 and 127) becomes "?", every field takes its width, and the user field
// becomes the poster's name cut to fit, "@", and the address of the board it was posted on.
AdRecord NetworkAd(const AdRecord& ad, const FtnAddress& from);

}  // namespace brtr::ftn
