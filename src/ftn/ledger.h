// The network's ledger, brtrnet.dat beside the ad file: the ads this board imported, the ads
// withdrawn and how far the area was read. What this board exported is kept apart
// (export_ledger.h), so a post never reads or writes what the imports grew.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ftn/ad_kludge.h"
#include "platform/files.h"

namespace brtr::ftn {

inline constexpr const char* kLedgerFileName = "brtrnet.dat";
inline constexpr const char* kLedgerWorkFileName = "brtrnet.tmp";

// A 64-bit digest of some bytes (FNV-1a): how the ledger knows an imported ad's 505 bytes in
// the ad file without keeping them, and the message it read last.
std::uint64_t RecordDigest(std::string_view bytes);

struct KeyHash {
  std::size_t operator()(const AdKey& key) const;
};

struct ImportedAd {
  std::uint64_t digest = 0;  // of the record as it stands in the ad file
  std::string date;          // the ad's date, to forget it once the ad has expired
};

class Ledger {
 public:
  // The ledger in `dir` (where the ad file really lies); an empty one when there is none. Lines
  // that cannot be read are left out, and so are the exported ads and the serial that the
  // first ledgers kept here too (ExportLedger reads those).
  static Ledger Load(const WorkDir& dir);
  // Puts the ledger in place of the old one in one step (the caller holds brtr.lck). A ledger
  // that still held the exported ads has them moved to their own file first.
  void Save(const WorkDir& dir) const;

  // Forgets every ad (imported or withdrawn) that has expired on `today`; whether anything
  // was forgotten.
  bool Prune(std::string_view today);

  // The highest message number of the area `messages` already read (0 for none), and the
  // digest of that message's bytes: a message of that number with other bytes means the
  // tosser has renumbered the area.
  struct Mark {
    std::uint64_t number = 0;
    std::uint64_t digest = 0;
  };
  Mark HighWater(const std::string& messages) const;
  void SetHighWater(const std::string& messages, Mark mark) { high_water_[messages] = mark; }

  std::unordered_map<AdKey, ImportedAd, KeyHash> imported;
  std::unordered_map<AdKey, std::string, KeyHash> withdrawn;  // the withdrawn ad's date

 private:
  std::map<std::string, Mark> high_water_;
  bool held_exports_ = false;  // the file held exported ads or a serial, as the first ledgers did
};

}  // namespace brtr::ftn
