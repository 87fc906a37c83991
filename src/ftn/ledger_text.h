// The text the network's ledgers are kept in: a file read a line at a time, words split at
// blanks, records and numbers in hexadecimal.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ftn/ad_kludge.h"
#include "platform/files.h"

namespace brtr::ftn {

// Hands each line of the ledger file `name` in `dir` to `each`, without its line end; a line
// longer than any the ledgers write is left out. False when there is no such file.
bool ReadLedgerLines(const WorkDir& dir, const std::string& name, const std::function<void(std::string_view line)>& each);

std::string HexBytes(std::string_view bytes);
std::optional<std::string> BytesOfHex(std::string_view digits);
// A number of 1 to 16 digits in `base` (10 or 16), lower-case.
std::optional<std::uint64_t> LedgerNumber(std::string_view text, int base);
std::string Hex16(std::uint64_t value);
std::string Hex8(std::uint32_t value);
// The words of a line split at single blanks, at most `most`; the last takes the rest.
std::vector<std::string_view> LedgerWords(std::string_view line, std::size_t most);
// A key written as its two words, "21:1/100 0000002a".
std::optional<AdKey> LedgerKey(std::string_view address, std::string_view serial);

}  // namespace brtr::ftn
