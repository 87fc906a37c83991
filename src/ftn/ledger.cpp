// Reads and writes brtrnet.dat: text lines, one entry each, records in hexadecimal.
#include "ftn/ledger.h"

#include <cstdio>

#include "platform/failure.h"

namespace brtr::ftn {
namespace {

constexpr std::string_view kFirstLine = "barterama-ledger 1";

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char b : bytes) {
    const auto v = static_cast<unsigned char>(b);
    out.push_back(kDigits[v >> 4]);
    out.push_back(kDigits[v & 0xF]);
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> Unhex(std::string_view digits) {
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

std::optional<std::uint64_t> Number(std::string_view text, int base) {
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
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// The words of a line split at single blanks, at most `most`; the last takes the rest.
std::vector<std::string_view> Split(std::string_view line, std::size_t most) {
  std::vector<std::string_view> words;
  while (words.size() + 1 < most) {
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos) break;
    words.push_back(line.substr(0, blank));
    line.remove_prefix(blank + 1);
  }
  words.push_back(line);
  return words;
}

std::optional<AdKey> KeyOf(std::string_view address, std::string_view serial) {
  return ParseKey(std::string(address) + " " + std::string(serial));
}

void ReadLine(Ledger& ledger, std::string_view line, std::uint32_t& next_serial,
              std::map<std::string, Ledger::Mark>& high_water) {
  const auto words = Split(line, 5);
  if (words.empty()) return;
  const std::string_view kind = words[0];
  if (kind == "serial" && words.size() == 2) {
    if (const auto n = Number(words[1], 16); n && *n <= 0xFFFFFFFFu) next_serial = static_cast<std::uint32_t>(*n);
  } else if (kind == "high" && words.size() >= 4) {
    // The area's path is the rest of the line.
    const auto parts = Split(line, 4);
    const auto n = Number(parts[1], 10);
    const auto digest = Number(parts[2], 16);
    if (n && digest) high_water[std::string(parts[3])] = {*n, *digest};
  } else if (kind == "E" && words.size() == 4) {
    const auto key = KeyOf(words[1], words[2]);
    const auto bytes = Unhex(words[3]);
    if (key && bytes && bytes->size() == AdRecord::kSize) ledger.exported.push_back({*key, AdRecord::FromBytes(*bytes)});
  } else if (kind == "I" && words.size() == 5) {
    const auto key = KeyOf(words[1], words[2]);
    const auto digest = Number(words[3], 16);
    if (key && digest && IsAdDate(words[4])) ledger.imported[*key] = {*digest, std::string(words[4])};
  } else if (kind == "W" && words.size() == 4) {
    const auto key = KeyOf(words[1], words[2]);
    if (key && IsAdDate(words[3])) ledger.withdrawn[*key] = std::string(words[3]);
  }
}

std::string KeyWords(const AdKey& key) { return key.Text(); }

}  // namespace

std::uint64_t RecordDigest(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char b : bytes) {
    hash ^= static_cast<unsigned char>(b);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::size_t KeyHash::operator()(const AdKey& key) const {
  const std::uint64_t a = (std::uint64_t{key.address.zone} << 48) | (std::uint64_t{key.address.net} << 32) |
                          (std::uint64_t{key.address.node} << 16) | key.address.point;
  return std::hash<std::uint64_t>{}(a * 0x9E3779B97F4A7C15ull ^ key.serial);
}

Ledger Ledger::Load(const WorkDir& dir, std::uint32_t first_serial) {
  Ledger ledger;
  ledger.next_serial_ = first_serial;
  std::optional<File> file;
  try {
    file.emplace(dir, kLedgerFileName, File::Mode::kReadInput, File::Links::kRefuse);
  } catch (const DoorFailure& failed) {
    if (failed.number == failure::kFileNotFound) return ledger;
    throw;
  }
  // Read in pieces, a line at a time: the ledger is held as its entries, never as its text.
  constexpr std::size_t kChunk = 64 * 1024;
  std::string chunk(kChunk, '\0');
  std::string line;
  std::uint64_t at = 0;
  bool first = true, known = false;
  const auto take = [&](std::string_view text) {
    if (first) {
      known = text == kFirstLine;
      first = false;
    } else if (known) {
      ReadLine(ledger, text, ledger.next_serial_, ledger.high_water_);
    }
  };
  for (;;) {
    const std::size_t got = file->ReadAt(at, chunk.data(), kChunk);
    at += got;
    std::string_view piece(chunk.data(), got);
    while (!piece.empty()) {
      const auto end = piece.find('\n');
      if (end == std::string_view::npos) {
        // No line of the ledger is longer than a record's digits and its key.
        if (line.size() + piece.size() < 4096) line.append(piece);
        break;
      }
      if (line.size() + end < 4096) {
        line.append(piece.substr(0, end));
        take(line);
      }
      line.clear();
      piece.remove_prefix(end + 1);
    }
    if (got < kChunk) break;
  }
  return ledger;
}

void Ledger::Save(const WorkDir& dir) const {
  RequireNothingOrRegularFile(dir, kLedgerFileName);
  ReplacementFile work(dir, kLedgerFileName, kLedgerWorkFileName);
  char serial[16];
  std::snprintf(serial, sizeof serial, "%08x", static_cast<unsigned>(next_serial_));
  work.Append(std::string(kFirstLine) + "\nserial " + serial + "\n");
  for (const auto& [messages, mark] : high_water_)
    work.Append("high " + std::to_string(mark.number) + " " + Hex16(mark.digest) + " " + messages + "\n");
  for (const auto& e : exported) work.Append("E " + KeyWords(e.key) + " " + Hex(e.record.Bytes()) + "\n");
  for (const auto& [key, ad] : imported) work.Append("I " + KeyWords(key) + " " + Hex16(ad.digest) + " " + ad.date + "\n");
  for (const auto& [key, date] : withdrawn) work.Append("W " + KeyWords(key) + " " + date + "\n");
  work.Commit();
}

bool Ledger::Prune(std::string_view today) {
  const std::size_t before = exported.size() + imported.size() + withdrawn.size();
  std::erase_if(exported, [&](const ExportedAd& e) { return Expired(e.record.date, today); });
  std::erase_if(imported, [&](const auto& entry) { return Expired(entry.second.date, today); });
  std::erase_if(withdrawn, [&](const auto& entry) { return Expired(entry.second, today); });
  return exported.size() + imported.size() + withdrawn.size() != before;
}

Ledger::Mark Ledger::HighWater(const std::string& messages) const {
  const auto it = high_water_.find(messages);
  return it == high_water_.end() ? Mark{} : it->second;
}

}  // namespace brtr::ftn
