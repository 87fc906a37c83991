// Appends the ads the import takes and removes the ones withdrawn, each once.
#include "ftn/intake.h"

#include "ads/ad_file.h"

namespace brtr::ftn {
namespace {

std::string TrimRight(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

// A record's place in the set of records already in the ad file: a hash for this run only
// (the ledger keeps RecordDigest), quick enough to take every record of a large file.
std::uint64_t RecordHash(std::string_view record) { return std::hash<std::string_view>{}(record); }

}  // namespace

AdIntake::AdIntake(const FileSite& site, Ledger& ledger, ImportCounts& counts, std::string today)
    : site_(site), ledger_(ledger), counts_(counts), today_(std::move(today)) {}

void AdIntake::ReadPresent() {
  ReadRecordsHeld(site_, [&](std::string_view record) { present_.insert(RecordHash(record)); });
}

void AdIntake::TakeAd(const AreaMessage& m) {
  if (ledger_.imported.contains(m.key) || ledger_.withdrawn.contains(m.key)) {
    ++counts_.duplicate;
    return;
  }
  if (Expired(m.record.date, today_)) {
    ++counts_.expired;
    return;
  }
  const AdRecord ad = NetworkAd(m.record, m.key.address);
  const std::string record = ad.Bytes();
  ledger_.imported[m.key] = {RecordDigest(record), ad.date};
  if (!present_.insert(RecordHash(record)).second) {
    ++counts_.duplicate;
    return;
  }
  batch_ += record;
  ++counts_.imported;
  if (batch_.size() >= kImportBatch * AdRecord::kSize) Flush();
}

void AdIntake::TakeWithdrawal(const AreaMessage& m) {
  const auto it = ledger_.imported.find(m.key);
  if (it != ledger_.imported.end()) {
    removals_.emplace(it->second.digest, "@" + m.key.address.Text());
    ledger_.imported.erase(it);
    ledger_.withdrawn[m.key] = m.date;
    ++counts_.withdrawn;
  } else if (ledger_.withdrawn.contains(m.key)) {
    ++counts_.duplicate;
  } else {
    // The ad may still be on its way: kept until it would have expired, so it never comes in.
    if (!Expired(m.date, today_)) ledger_.withdrawn[m.key] = m.date;
    ++counts_.unknown;
  }
}

void AdIntake::Finish() {
  Flush();
  RemoveWithdrawn();
}

void AdIntake::Flush() {
  if (batch_.empty()) return;
  AppendRecordsHeld(site_, batch_);
  batch_.clear();
}

// Each withdrawn ad is the record of its digest whose user ends with "@" and the address of its
// board; one rewrite takes them all out.
void AdIntake::RemoveWithdrawn() {
  if (removals_.empty()) return;
  RewriteKeepingHeld(site_, [&](std::string_view record) {
    auto [first, last] = removals_.equal_range(RecordDigest(record));
    if (first == last) return true;
    const std::string user = TrimRight(record.substr(0, AdRecord::kUserWidth));
    for (auto it = first; it != last; ++it) {
      if (user.ends_with(it->second)) {
        removals_.erase(it);
        return false;
      }
    }
    return true;
  });
}

}  // namespace brtr::ftn
