// Reads brtrexp.dat, appends its lines one change at a time, and writes it anew without what
// has gone: "serial N", "E key record" for an ad sent, "X key serial" for an ad gone.
#include "ftn/export_ledger.h"

#include <algorithm>

#include "ftn/ledger.h"
#include "ftn/ledger_text.h"
#include "platform/failure.h"

namespace brtr::ftn {
namespace {

constexpr std::string_view kFirstLine = "barterama-exports 1";
// The first ledgers' brtrnet.dat, which held the exported part too.
constexpr std::string_view kOldFirstLine = "barterama-ledger 1";

std::string AdLine(const ExportedAd& ad) { return "E " + ad.key.Text() + " " + HexBytes(ad.record.Bytes()) + "\n"; }

}  // namespace

ExportLedger ExportLedger::Load(const WorkDir& dir, std::uint32_t first_serial) {
  ExportLedger ledger;
  bool first = true, known = false;
  std::string_view expected = kFirstLine;
  const auto take = [&](std::string_view line) {
    if (first) {
      known = line == expected;
      first = false;
    } else if (known) {
      ledger.Take(line);
    }
  };
  if (ReadLedgerLines(dir, kExportsFileName, take)) {
    ledger.own_file_ = true;
  } else {
    expected = kOldFirstLine;
    ReadLedgerLines(dir, kLedgerFileName, take);
    ledger.old_file_ = ledger.serial_known_;
  }
  if (!ledger.serial_known_) ledger.next_serial_ = first_serial;
  return ledger;
}

void ExportLedger::Take(std::string_view line) {
  const auto words = LedgerWords(line, 4);
  const std::string_view kind = words[0];
  if (kind == "serial" && words.size() == 2) {
    const auto n = LedgerNumber(words[1], 16);
    if (!n || *n > 0xFFFFFFFFu) return;
    next_serial_ = serial_known_ ? std::max(next_serial_, static_cast<std::uint32_t>(*n)) : static_cast<std::uint32_t>(*n);
    serial_known_ = true;
  } else if (kind == "E" && words.size() == 4) {
    const auto key = LedgerKey(words[1], words[2]);
    const auto bytes = BytesOfHex(words[3]);
    if (!key || !bytes || bytes->size() != AdRecord::kSize) return;
    if (!Find(*key)) exported_.push_back({*key, AdRecord::FromBytes(*bytes)});
    Spend(key->serial);
  } else if (kind == "X" && words.size() == 4) {
    const auto key = LedgerKey(words[1], words[2]);
    const auto spent = LedgerNumber(words[3], 16);
    if (!key || !spent || *spent > 0xFFFFFFFFu) return;
    std::erase_if(exported_, [&](const ExportedAd& e) { return e.key == *key; });
    Spend(key->serial);
    Spend(static_cast<std::uint32_t>(*spent));
    removals_ = true;
  }
}

void ExportLedger::Spend(std::uint32_t serial) {
  // The serial after the highest one used; past the last serial there is none left to give.
  const std::uint32_t after = serial == 0xFFFFFFFFu ? serial : serial + 1;
  next_serial_ = serial_known_ ? std::max(next_serial_, after) : after;
  serial_known_ = true;
}

const ExportedAd* ExportLedger::Find(const AdKey& key) const {
  const auto it = std::find_if(exported_.begin(), exported_.end(), [&](const ExportedAd& e) { return e.key == key; });
  return it == exported_.end() ? nullptr : &*it;
}

const ExportedAd* ExportLedger::FindLatest(const AdRecord& ad) const {
  const auto it = std::find_if(exported_.rbegin(), exported_.rend(), [&](const ExportedAd& e) { return e.record == ad; });
  return it == exported_.rend() ? nullptr : &*it;
}

void ExportLedger::Add(const WorkDir& dir, const ExportedAd& ad) {
  if (!Find(ad.key)) exported_.push_back(ad);
  Spend(ad.key.serial);
  Append(dir, AdLine(ad));
}

void ExportLedger::Remove(const WorkDir& dir, const AdKey& key, std::uint32_t spent) {
  std::erase_if(exported_, [&](const ExportedAd& e) { return e.key == key; });
  Spend(key.serial);
  Spend(spent);
  removals_ = true;
  Append(dir, "X " + key.Text() + " " + Hex8(spent) + "\n");
}

void ExportLedger::Append(const WorkDir& dir, const std::string& line) {
  // A file still to be made (or kept in brtrnet.dat) is written whole, this change in it.
  if (!own_file_) {
    Rewrite(dir);
    return;
  }
  // Written in place, so only a regular file of the directory's own, as the ad file: never a
  // link or a second name that another user of a shared directory put there.
  const FileSite site{WorkDir(dir, "."), kExportsFileName};
  File file(site, File::Mode::kRecords);
  const std::uint64_t size = file.Size();
  // A line an append cut short stays a line of its own, which no reading takes.
  const bool cut = size > 0 && file.ReadAt(size - 1, 1) != "\n";
  // What a failing cut leaves is no whole line, or the line of a change that is reported as
  // failed and settled by the next change.
  file.WriteSyncedOrCutBack(size, cut ? "\n" + line : line, size);
  file.Close();
}

void ExportLedger::Rewrite(const WorkDir& dir) {
  RequireNothingOrRegularFile(dir, kExportsFileName);
  ReplacementFile work(dir, kExportsFileName, kExportsWorkFileName);
  work.Append(std::string(kFirstLine) + "\nserial " + Hex8(next_serial_) + "\n");
  for (const auto& ad : exported_) work.Append(AdLine(ad));
  work.Commit();
  own_file_ = true;
  old_file_ = false;
  removals_ = false;
}

void ExportLedger::Compact(const WorkDir& dir, std::string_view today) {
  const bool expired = std::erase_if(exported_, [&](const ExportedAd& e) { return Expired(e.record.date, today); }) > 0;
  if (expired || removals_ || old_file_) Rewrite(dir);
}

void MoveOldExports(const WorkDir& dir) {
  ExportLedger ledger = ExportLedger::Load(dir, 1);
  if (ledger.old_file_) ledger.Rewrite(dir);
}

}  // namespace brtr::ftn
