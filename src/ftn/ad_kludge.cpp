// Encodes an ad as ^ABRTR kludge lines of hex pieces with a CRC, and decodes them strictly.
#include "ftn/ad_kludge.h"

#include <array>
#include <cstdio>

namespace brtr::ftn {
namespace {

constexpr std::string_view kPrefix = "BRTR: ";
constexpr std::string_view kVersion = "1";
// Hex digits a piece carries: short kludge lines, as every tosser and reader keeps them.
constexpr std::size_t kPieceDigits = 64;
// A 505-byte record makes 1010 digits: fifteen pieces of 64 and a last one of 50.
constexpr std::size_t kRecordDigits = AdRecord::kSize * 2;
constexpr std::size_t kPieces = (kRecordDigits + kPieceDigits - 1) / kPieceDigits;  // 16

constexpr char kHex[] = "0123456789abcdef";

std::string Hex8(std::uint32_t value) {
  // Eight digits and the closing NUL.
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
  return text;
}

// Takes either case, though the encoder writes lower case only. The -1 must be tested before the
// value is shifted or joined into a byte.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each digit shifts the value up by four bits, so "2a" gives 2 * 16 + 10 = 42. Callers pass 8 as
// the limit, which just fills 32 bits; a longer text would push its leading digits out unnoticed.
std::optional<std::uint32_t> ParseHex(std::string_view text, std::size_t most_digits) {
  if (text.empty() || text.size() > most_digits) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    const int v = HexValue(c);
    if (v < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(v);
  }
  return value;
}

// The words of a line split at single blanks (at most nine: more makes it no line of ours);
// an empty word (two blanks) makes it no line of ours either. Held in place, since every
// kludge line of every message imported is split.
class Words {
 public:
  explicit Words(std::string_view line) {
    while (true) {
      const auto blank = line.find(' ');
      // Without a blank this takes the whole rest, so even an empty line yields one (empty) word
      // and words[0] can be read without a check. The words are views: the text split must outlive
      // them.
      words_[size_++] = line.substr(0, blank);
      if (blank == std::string_view::npos) break;
      line.remove_prefix(blank + 1);
      // Leaves once the ninth slot is filled, before a tenth write could run past the array. The
      // rest of the line is dropped, and a size of 9 matches none of the counts callers ask for.
      if (size_ > 8) break;
    }
  }
  std::size_t size() const { return size_; }
  std::string_view operator[](std::size_t i) const { return words_[i]; }

 private:
  std::array<std::string_view, 9> words_{};
  std::size_t size_ = 0;
};

// The serial is compared as a number, so "2a" and "0000002a" give the same key.
std::optional<AdKey> KeyOf(std::string_view address, std::string_view serial) {
  const auto a = ParseMessageAddress(address);
  const auto s = ParseHex(serial, 8);
  if (!a || !s) return std::nullopt;
  return AdKey{*a, *s};
}

bool TwoDigits(std::string_view text) {
  return text.size() == 2 && text[0] >= '0' && text[0] <= '9' && text[1] >= '0' && text[1] <= '9';
}

}  // namespace

std::string AdKey::Text() const { return address.Text() + " " + Hex8(serial); }

std::optional<AdKey> ParseKey(std::string_view text) {
  const Words words(text);
  if (words.size() != 2) return std::nullopt;
  return KeyOf(words[0], words[1]);
}

std::uint32_t Crc32(std::string_view bytes) {
  // Eight bytes a step (slicing by eight): table k holds the CRC of a byte followed by k zero
  // bytes, so a message's record is checked in an eighth of the steps.
  static const std::array<std::array<std::uint32_t, 256>, 8> tables = [] {
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      // Table 0 runs each byte value through eight single-bit steps; the other tables are derived
      // from it.
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (std::size_t k = 1; k < 8; ++k)
      for (std::uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
  }();
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  std::uint32_t crc = 0xFFFFFFFFu;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    // The bytes are joined lowest first by shifts, so the result does not depend on the machine's
    // byte order.
    const std::uint32_t low = crc ^ (byte(i) | byte(i + 1) << 8 | byte(i + 2) << 16 | byte(i + 3) << 24);
    // The first byte of the step has seven more after it, hence table 7; the last has none, hence
    // table 0.
    crc = tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^ tables[4][low >> 24] ^
          tables[3][byte(i + 4)] ^ tables[2][byte(i + 5)] ^ tables[1][byte(i + 6)] ^ tables[0][byte(i + 7)];
  }
  // The up to seven bytes left over go one at a time: 505 bytes are 63 steps of eight and one
  // single byte.
  for (; i < bytes.size(); ++i) crc = tables[0][(crc ^ byte(i)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// The length is tested first, since the fixed positions are read next. The day is not matched to
// the month: "02-31-1995" passes.
bool IsAdDate(std::string_view date) {
  if (date.size() != 10 || date[2] != '-' || date[5] != '-') return false;
  if (!TwoDigits(date.substr(0, 2)) || !TwoDigits(date.substr(3, 2)) || !TwoDigits(date.substr(6, 2)) ||
      !TwoDigits(date.substr(8, 2)))
    return false;
  const int month = (date[0] - '0') * 10 + (date[1] - '0');
  const int day = (date[3] - '0') * 10 + (date[4] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

std::vector<std::string> EncodeAdKludge(const AdKey& key, const AdRecord& ad) {
  const std::string bytes = ad.Bytes();
  std::string digits;
  digits.reserve(kRecordDigits);
  for (const char b : bytes) {
    // A plain char may be negative, which would index outside kHex; as unsigned, byte 0xE9 becomes
    // "e9".
    const auto v = static_cast<unsigned char>(b);
    digits.push_back(kHex[v >> 4]);
    digits.push_back(kHex[v & 0xF]);
  }
  std::vector<std::string> lines;
  lines.push_back(std::string(kPrefix) + "AD " + std::string(kVersion) + " " + key.Text());
  for (std::size_t i = 0; i < kPieces; ++i) {
    char index[8];
    std::snprintf(index, sizeof index, "%02zu", i);
    // For the last piece substr stops at the end of the digits: from 960 it takes the remaining
    // 50.
    lines.push_back(std::string(kPrefix) + "REC " + index + " " + digits.substr(i * kPieceDigits, kPieceDigits));
  }
  // Taken over the record's bytes, not their digits, so it can be checked after decoding whatever
  // case the digits are in.
  lines.push_back(std::string(kPrefix) + "CRC " + Hex8(Crc32(bytes)));
  return lines;
}

std::vector<std::string> EncodeWithdrawalKludge(const AdKey& key, std::string_view date) {
  return {std::string(kPrefix) + "WITHDRAW " + std::string(kVersion) + " " + key.Text() + " " + std::string(date)};
}

// Gathers the door's lines in whatever order they come, then judges them as a set. One faulty,
// repeated or unknown line of the door's makes the whole kludge damaged.
DoorKludge DecodeDoorKludge(const std::vector<std::string>& kludges) {
  DoorKludge out;
  // Made only when it is the answer: a DoorKludge holds a whole record.
  const auto damaged = [] {
    DoorKludge d;
    d.kind = KludgeKind::kDamaged;
    return d;
  };
  int heads = 0;
  // Views into `kludges`, which outlives them; an empty one marks a piece not yet seen.
  std::array<std::string_view, kPieces> pieces{};
  std::optional<std::uint32_t> crc;
  bool any = false;
  for (const auto& kludge : kludges) {
    if (!std::string_view(kludge).starts_with(kPrefix)) continue;
    any = true;
    const Words words(std::string_view(kludge).substr(kPrefix.size()));
    const std::string_view kind = words[0];
    if (kind == "AD" || kind == "WITHDRAW") {
      if (++heads > 1) return damaged();
      const bool ad = kind == "AD";
      // The key fills two words, so an ad's head has four and a withdrawal's five with its date.
      if (words.size() != (ad ? 4u : 5u) || words[1] != kVersion) return damaged();
      const auto key = KeyOf(words[2], words[3]);
      if (!key) return damaged();
      out.key = *key;
      out.kind = ad ? KludgeKind::kAd : KludgeKind::kWithdrawal;
      if (!ad) {
        if (!IsAdDate(words[4])) return damaged();
        out.date = std::string(words[4]);
      }
    } else if (kind == "REC") {
      if (words.size() != 3 || !TwoDigits(words[1])) return damaged();
      const std::size_t index = static_cast<std::size_t>((words[1][0] - '0') * 10 + (words[1][1] - '0'));
      // The index is tested against the array before it is used, and a piece given twice is
      // refused even if both are alike.
      if (index >= kPieces || !pieces[index].empty()) return damaged();
      const std::size_t want = index + 1 < kPieces ? kPieceDigits : kRecordDigits - index * kPieceDigits;
      if (words[2].size() != want) return damaged();
      pieces[index] = words[2];
    } else if (kind == "CRC") {
      if (words.size() != 2 || crc) return damaged();
      crc = ParseHex(words[1], 8);
      // ParseHex also takes fewer digits; the encoder writes eight, so a shortened CRC is refused
      // here.
      if (!crc || words[1].size() != 8) return damaged();
    } else {
      return damaged();
    }
  }
  if (!any) return out;
  // A second head was refused above, so this catches pieces or a CRC with no head at all.
  if (heads != 1) return damaged();
  if (out.kind == KludgeKind::kWithdrawal) {
    // A withdrawal carries no record, so a piece or a CRC beside it means lines of two kludges are
    // mixed.
    for (const auto& piece : pieces)
      if (!piece.empty()) return damaged();
    if (crc) return damaged();
    return out;
  }
  std::string bytes;
  bytes.reserve(AdRecord::kSize);
  for (const auto& piece : pieces) {
    if (piece.empty()) return damaged();
    // Piece lengths were held to 64 or 50, both even, so the second digit of a pair is there to
    // read.
    for (std::size_t i = 0; i < piece.size(); i += 2) {
      const int high = HexValue(piece[i]);
      const int low = HexValue(piece[i + 1]);
      if (high < 0 || low < 0) return damaged();
      bytes.push_back(static_cast<char>(high << 4 | low));
    }
  }
  if (!crc || Crc32(bytes) != *crc) return damaged();
  out.record = AdRecord::FromBytes(bytes);
  return out;
}

}  // namespace brtr::ftn
