// What the import does with the ads it takes: other boards' new ads appended to the ad file in
// runs (never one the file holds already), withdrawn ads taken out in one rewrite, and the
// ledger's entries kept in step.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "ftn/ad_message.h"
#include "ftn/import.h"
#include "ftn/ledger.h"
#include "platform/files.h"

namespace brtr::ftn {

class AdIntake {
 public:
  // For the ad file at `site` (its lock held) and `ledger`, counting in `counts`.
  AdIntake(const FileSite& site, Ledger& ledger, ImportCounts& counts, std::string today);

  // Notes the records the ad file holds now, so a run cut short after its append is not
  // appended again.
  void ReadPresent();
  void TakeAd(const AreaMessage& m);
  void TakeWithdrawal(const AreaMessage& m);
  // Appends what is left of the last run and takes the withdrawn ads out.
  void Finish();

 private:
  void Flush();
  void RemoveWithdrawn();

  const FileSite& site_;
  Ledger& ledger_;
  ImportCounts& counts_;
  const std::string today_;
  std::unordered_set<std::uint64_t> present_;  // RecordHash of the ad file's records and of those taken
  std::string batch_;
  std::unordered_multimap<std::uint64_t, std::string> removals_;  // digest, "@address" its user ends with
};

}  // namespace brtr::ftn
