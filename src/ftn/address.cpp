// Reads and writes FTN addresses, refusing anything but the plain numeric form.
#include "ftn/address.h"

namespace brtr::ftn {
namespace {

// A decimal number of 1 to 5 digits, at most 65535, taken from the front of `text`.
std::optional<std::uint16_t> TakeNumber(std::string_view& text) {
  std::size_t digits = 0;
  std::uint32_t value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    // A sixth digit is refused before it is added, so `value` stays at 99999 or less and cannot
    // overflow. Leading zeros count as digits: "00001" is 1, "000001" is refused.
    if (digits == 5) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(text[digits] - '0');
    ++digits;
  }
  if (digits == 0 || value > 65535) return std::nullopt;
  // `text` moves on only when a number was accepted.
  text.remove_prefix(digits);
  return static_cast<std::uint16_t>(value);
}

// A mismatch leaves `text` as it was, which lets ParseAddress try for the optional "." and go on
// without it.
bool TakeChar(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

std::string FtnAddress::Text() const {
  std::string text = std::to_string(zone) + ":" + std::to_string(net) + "/" + std::to_string(node);
  if (point != 0) text += "." + std::to_string(point);
  return text;
}

std::optional<FtnAddress> ParseAddress(std::string_view text) {
  FtnAddress a;
  const auto zone = TakeNumber(text);
  if (!zone || *zone == 0 || !TakeChar(text, ':')) return std::nullopt;
  const auto net = TakeNumber(text);
  if (!net || *net == 0 || !TakeChar(text, '/')) return std::nullopt;
  const auto node = TakeNumber(text);
  if (!node) return std::nullopt;
  a.zone = *zone;
  a.net = *net;
  a.node = *node;
  // A written ".0" is accepted and equals no point at all, so "21:1/100.0" comes back from Text as
  // "21:1/100".
  if (TakeChar(text, '.')) {
    const auto point = TakeNumber(text);
    if (!point) return std::nullopt;
    a.point = *point;
  }
  // Refuses anything left over, such as a blank or a second point.
  if (!text.empty()) return std::nullopt;
  return a;
}

std::optional<FtnAddress> ParseMessageAddress(std::string_view text) {
  const auto at = text.find('@');
  if (at != std::string_view::npos) text = text.substr(0, at);
  return ParseAddress(text);
}

}  // namespace brtr::ftn
