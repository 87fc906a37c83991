// The door's own kludge: the ad's 505-byte record and its key, carried in ^ABRTR lines of hex
// digits that no tosser rewrites, so the receiving door takes the ad as it was posted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ads/ad_file.h"
#include "ftn/address.h"

namespace brtr::ftn {

// An exported ad's key: the board that posted it and a serial unique on that board. It is also
// the MSGID of the ad's message: "21:1/100 0000002a".
struct AdKey {
  FtnAddress address;
  std::uint32_t serial = 0;

  std::string Text() const;
  bool operator==(const AdKey&) const = default;
};

// "zone:net/node[.point][@domain] serial", the serial 1 to 8 hexadecimal digits.
std::optional<AdKey> ParseKey(std::string_view text);

enum class KludgeKind {
  kNone,        // no kludge of the door's: a message of another program
  kDamaged,     // the door's kludge, but not whole or not right
  kAd,          // an ad: `key` and `record`
  kWithdrawal,  // a withdrawal of the ad `key`, posted on `date`
};

struct DoorKludge {
  KludgeKind kind = KludgeKind::kNone;
  AdKey key;
  AdRecord record;
  std::string date;
};

// The kludge lines (without their ^A) that carry an ad and its key.
std::vector<std::string> EncodeAdKludge(const AdKey& key, const AdRecord& ad);
// The kludge line of a withdrawal of the ad `key` posted on `date` ("MM-DD-YYYY").
std::vector<std::string> EncodeWithdrawalKludge(const AdKey& key, std::string_view date);

// The door's kludge among a message's kludge lines (other kludges are passed over).
DoorKludge DecodeDoorKludge(const std::vector<std::string>& kludges);

// CRC-32 (ISO-HDLC) of some bytes.
std::uint32_t Crc32(std::string_view bytes);

// Whether a text is a date as the door writes one: "MM-DD-YYYY", month 01-12, day 01-31.
bool IsAdDate(std::string_view date);

}  // namespace brtr::ftn
