// Reads and writes brtrnet.dat: text lines, one entry each.
#include "ftn/ledger.h"

#include "ads/ad_file.h"
#include "ftn/export_ledger.h"
#include "ftn/ledger_text.h"

namespace brtr::ftn {
namespace {

// Load compares the whole first line with this text, so a file that opens with anything else
// yields no entries.
constexpr std::string_view kFirstLine = "barterama-ledger 1";

}  // namespace

// Imported ads are stored with this digest and found again by it when withdrawn, so changing the
// constants or the byte order would orphan the entries already on disk.
std::uint64_t RecordDigest(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char b : bytes) {
    // Without the cast a byte above 0x7F would be sign-extended where char is signed, giving
    // another digest there.
    hash ^= static_cast<unsigned char>(b);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::size_t KeyHash::operator()(const AdKey& key) const {
  // Zone, net, node and point sit 16 bits apart, so 21:1/100 with point 0 packs to
  // 0x0015000100640000. The serial is mixed in after the multiplication, which sets apart the ads
  // of one board.
  const std::uint64_t a = (std::uint64_t{key.address.zone} << 48) | (std::uint64_t{key.address.net} << 32) |
                          (std::uint64_t{key.address.node} << 16) | key.address.point;
  return std::hash<std::uint64_t>{}(a * 0x9E3779B97F4A7C15ull ^ key.serial);
}

Ledger Ledger::Load(const WorkDir& dir) {
  Ledger ledger;
  bool first = true, known = false;
  ReadLedgerLines(dir, kLedgerFileName, [&](std::string_view line) {
    if (first) {
      known = line == kFirstLine;
      first = false;
      return;
    }
    if (!known) return;
    // Splitting to five lets a W line with a word too many show as five words and be left out.
    const auto words = LedgerWords(line, 5);
    const std::string_view kind = words[0];
    if (kind == "high" && words.size() >= 4) {
      // The area's path is the rest of the line.
      const auto parts = LedgerWords(line, 4);
      const auto n = LedgerNumber(parts[1], 10);
      const auto digest = LedgerNumber(parts[2], 16);
      // A later line for the same area replaces an earlier one.
      if (n && digest) ledger.high_water_[std::string(parts[3])] = {*n, *digest};
    } else if (kind == "I" && words.size() == 5) {
      const auto key = LedgerKey(words[1], words[2]);
      const auto digest = LedgerNumber(words[3], 16);
      if (key && digest && IsAdDate(words[4])) ledger.imported[*key] = {*digest, std::string(words[4])};
    } else if (kind == "W" && words.size() == 4) {
      const auto key = LedgerKey(words[1], words[2]);
      if (key && IsAdDate(words[3])) ledger.withdrawn[*key] = std::string(words[3]);
    } else if (kind == "serial" || kind == "E") {
      // Nothing is taken from these lines here; the flag makes the next Save move them before this
      // file is rewritten.
      ledger.held_exports_ = true;
    }
  });
  return ledger;
}

void Ledger::Save(const WorkDir& dir) const {
  // The exported part leaves this file only once it stands in its own.
  if (held_exports_) MoveOldExports(dir);
  RequireNothingOrRegularFile(dir, kLedgerFileName);
  ReplacementFile work(dir, kLedgerFileName, kLedgerWorkFileName);
  work.Append(std::string(kFirstLine) + "\n");
  // The path goes last because it may hold blanks; Load gives it the rest of the line.
  for (const auto& [messages, mark] : high_water_)
    work.Append("high " + std::to_string(mark.number) + " " + Hex16(mark.digest) + " " + messages + "\n");
  std::string line;
  for (const auto& [key, ad] : imported) {
    // The key's text supplies two of the five words Load asks for.
    line.assign("I ").append(key.Text()).append(" ").append(Hex16(ad.digest)).append(" ").append(ad.date).append("\n");
    work.Append(line);
  }
  for (const auto& [key, date] : withdrawn) work.Append("W " + key.Text() + " " + date + "\n");
  work.Commit();
}

bool Ledger::Prune(std::string_view today) {
  // Pruning only erases, so an unchanged total means nothing was forgotten. High-water marks stay.
  const std::size_t before = imported.size() + withdrawn.size();
  std::erase_if(imported, [&](const auto& entry) { return Expired(entry.second.date, today); });
  std::erase_if(withdrawn, [&](const auto& entry) { return Expired(entry.second, today); });
  return imported.size() + withdrawn.size() != before;
}

Ledger::Mark Ledger::HighWater(const std::string& messages) const {
  const auto it = high_water_.find(messages);
  // An area not read before gives number 0 and digest 0, and no entry is added for it.
  return it == high_water_.end() ? Mark{} : it->second;
}

}  // namespace brtr::ftn
