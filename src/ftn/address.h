// FTN node addresses (zone:net/node.point) as settings, MSGIDs, origin lines and PATH give them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brtr::ftn {

struct FtnAddress {
  std::uint16_t zone = 0;
  std::uint16_t net = 0;
  std::uint16_t node = 0;
  std::uint16_t point = 0;

  // "21:1/100", or "21:1/100.5" for a point; a point 0 is the node itself and not shown.
  std::string Text() const;
  bool operator==(const FtnAddress&) const = default;
};

// "zone:net/node" or "zone:net/node.point", each a decimal number of 0 to 65535 (zone and net
// at least 1), and nothing else: the form the settings file takes.
std::optional<FtnAddress> ParseAddress(std::string_view text);

// As a message may carry it: the same, with an optional "@domain" after it (ignored).
std::optional<FtnAddress> ParseMessageAddress(std::string_view text);

}  // namespace brtr::ftn
