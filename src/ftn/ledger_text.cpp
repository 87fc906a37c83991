// Reads ledger files line by line in pieces, and the words and hexadecimal of their lines.
#include "ftn/ledger_text.h"

#include <cstdio>

#include "platform/failure.h"

namespace brtr::ftn {
namespace {

// No line of a ledger is longer than a record's digits and its key.
constexpr std::size_t kMostLine = 4096;

// Capital A to F count as no digit, matching the lower-case digits the writers here produce.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool ReadLedgerLines(const WorkDir& dir, const std::string& name, const std::function<void(std::string_view line)>& each) {
  std::optional<File> file;
  try {
    file.emplace(dir, name, File::Mode::kReadInput, File::Links::kRefuse);
  } catch (const DoorFailure& failed) {
    // Only a missing file is an ordinary answer; any other failure goes on to the caller, so an
    // unreadable ledger is not mistaken for an absent one.
    if (failed.number == failure::kFileNotFound) return false;
    throw;
  }
  // Read in pieces, a line at a time: a ledger is held as its entries, never as its text.
  constexpr std::size_t kChunk = 64 * 1024;
  std::string chunk(kChunk, '\0');
  // Holds the start of a line that the end of a chunk cut in two, until a later chunk brings its
  // line end.
  std::string line;
  std::uint64_t at = 0;
  for (;;) {
    const std::size_t got = file->ReadAt(at, chunk.data(), kChunk);
    at += got;
    std::string_view piece(chunk.data(), got);
    while (!piece.empty()) {
      const auto end = piece.find('\n');
      if (end == std::string_view::npos) {
        if (line.size() + piece.size() < kMostLine) line.append(piece);
        break;
      }
      if (line.empty() && end < kMostLine) {
        // A line lying whole in the chunk is handed over without a copy. The view points into a
        // buffer that is reused, so `each` must copy what it keeps.
        each(piece.substr(0, end));
      } else if (line.size() + end < kMostLine) {
        line.append(piece.substr(0, end));
        each(line);
      }
      line.clear();
      piece.remove_prefix(end + 1);
    }
    // A short read means the end of the file. Text after the last '\n' is not handed on, so an
    // entry counts only with its line end.
    if (got < kChunk) break;
  }
  return true;
}

std::string HexBytes(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char b : bytes) {
    // Unsigned first, or a byte above 0x7F could give a negative index into the digits.
    const auto v = static_cast<unsigned char>(b);
    out.push_back(kDigits[v >> 4]);
    out.push_back(kDigits[v & 0xF]);
  }
  return out;
}

// Undoes HexBytes: "2a" gives 2 << 4 | 10, the byte 42. An odd length or a foreign digit gives
// nothing, while empty text gives an empty string.
std::optional<std::string> BytesOfHex(std::string_view digits) {
  if (digits.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int high = HexValue(digits[i]);
    const int low = HexValue(digits[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high << 4 | low));
  }
  return out;
}

std::optional<std::uint64_t> LedgerNumber(std::string_view text, int base) {
  // Sixteen digits cannot overflow: in hexadecimal they fill exactly 64 bits, and in decimal they
  // stay below 10^16.
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    const int v = base == 16 ? HexValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (v < 0) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(v);
  }
  return value;
}

std::string Hex16(std::uint64_t value) {
  // Sixteen digits and the terminator; the zero padding keeps the width fixed.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

std::string Hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
  return text;
}

std::vector<std::string_view> LedgerWords(std::string_view line, std::size_t most) {
  std::vector<std::string_view> words;
  // Stops one word short of `most` so the rest stays whole: "high 12 ab my area" split to 4 ends
  // in "my area". Two blanks in a row give an empty word.
  while (words.size() + 1 < most) {
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos) break;
    words.push_back(line.substr(0, blank));
    line.remove_prefix(blank + 1);
  }
  // Added even when the line is empty, so callers can read words[0] without asking.
  words.push_back(line);
  return words;
}

std::optional<AdKey> LedgerKey(std::string_view address, std::string_view serial) {
  return ParseKey(std::string(address) + " " + std::string(serial));
}

}  // namespace brtr::ftn
