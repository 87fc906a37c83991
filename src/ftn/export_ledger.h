// The ads this board exported, with their keys, and the next serial: brtrexp.dat beside the ad
// file. A post or a removal appends one line to it, so what a change writes does not grow with
// the ads imported; the purge and the import write it anew, without what has gone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ads/ad_file.h"
#include "ftn/ad_kludge.h"
#include "platform/files.h"

namespace brtr::ftn {

inline constexpr const char* kExportsFileName = "brtrexp.dat";
inline constexpr const char* kExportsWorkFileName = "brtrexp.tmp";

struct ExportedAd {
  AdKey key;
  AdRecord record;
};

class ExportLedger {
 public:
  // brtrexp.dat in `dir` (where the ad file really lies). When there is none, what the first
  // ledgers kept of it in brtrnet.dat, else nothing and the first serial `first_serial`.
  // Lines that cannot be read (a line an append cut short) are left out.
  static ExportLedger Load(const WorkDir& dir, std::uint32_t first_serial);

  // A serial no message of this board has used yet.
  std::uint32_t NextSerial() const { return next_serial_; }
  const std::vector<ExportedAd>& exported() const { return exported_; }
  // The ad of `key`, or nothing.
  const ExportedAd* Find(const AdKey& key) const;
  // The latest ad exported whose record is `ad`, or nothing.
  const ExportedAd* FindLatest(const AdRecord& ad) const;

  // Each change is one line appended and flushed to disk (the caller holds brtr.lck). The ad
  // `ad` went out under its key:
  void Add(const WorkDir& dir, const ExportedAd& ad);
  // The ad of `key` is gone, and the serial `spent` (its withdrawal's, or its own) is used:
  void Remove(const WorkDir& dir, const AdKey& key, std::uint32_t spent);

  // Forgets the ads that have expired on `today`, and writes the file anew when anything was
  // forgotten or removed, or when it was still kept in brtrnet.dat.
  void Compact(const WorkDir& dir, std::string_view today);

 private:
  void Take(std::string_view line);
  void Spend(std::uint32_t serial);
  void Append(const WorkDir& dir, const std::string& line);
  void Rewrite(const WorkDir& dir);
  friend void MoveOldExports(const WorkDir& dir);

  std::vector<ExportedAd> exported_;
  std::uint32_t next_serial_ = 1;
  bool serial_known_ = false;  // a line has said which serials are used
  bool own_file_ = false;      // read from brtrexp.dat
  bool old_file_ = false;      // read from a brtrnet.dat of the first ledgers
  bool removals_ = false;      // the file holds lines of ads that are gone
};

// Puts the exported part of a brtrnet.dat of the first ledgers into brtrexp.dat, unless that
// is there already; brtrnet.dat may then be written without it.
void MoveOldExports(const WorkDir& dir);

}  // namespace brtr::ftn
