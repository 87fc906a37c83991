// The ad file brtr.dat: fixed 505-byte records in posting order, and its safe rewrites.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ads/ad_changes.h"
#include "platform/files.h"

namespace brtr {

class AdNetwork;

inline constexpr const char* kAdFileName = "brtr.dat";
inline constexpr const char* kAdWorkFileName = "brtrtemp.dat";
inline constexpr const char* kAdBackupFileName = "brtrbak.dat";
// A removal writes the new backup here first, so the old one stays whole until it is replaced.
inline constexpr const char* kAdBackupWorkFileName = "brtrbak.new";
inline constexpr const char* kAdLockFileName = "brtr.lck";

struct AdRecord {
  static constexpr std::size_t kSize = 505;
  static constexpr std::size_t kUserWidth = 30;
  static constexpr std::size_t kDateWidth = 10;
  static constexpr std::size_t kCategoryWidth = 70;
  static constexpr std::size_t kLineWidth = 79;
  static constexpr int kLines = 5;

  std::string user = std::string(kUserWidth, ' ');
  std::string date = std::string(kDateWidth, ' ');
  std::string category = std::string(kCategoryWidth, ' ');
  std::string lines[kLines] = {std::string(kLineWidth, ' '), std::string(kLineWidth, ' '),
                               std::string(kLineWidth, ' '), std::string(kLineWidth, ' '),
                               std::string(kLineWidth, ' ')};

  // The record's 505 bytes; every field at its full width.
  std::string Bytes() const;
  // A record from 505 bytes.
  static AdRecord FromBytes(std::string_view bytes);
  bool operator==(const AdRecord&) const = default;
};

// 30 x month + day of a "MM-DD-YYYY" date; every month counts as 30 days.
int DayNumber(std::string_view date);
// The year of a "MM-DD-YYYY" date (0 when it does not begin with a number).
int YearOf(std::string_view date);
// Whether an ad posted on `posted` has expired on `today`.
bool Expired(std::string_view posted, std::string_view today);

// Where brtr.dat leads, which must be a regular file (or none yet): the site whose directory
// holds the lock file, the work files and the network's ledger.
FileSite AdFileSite(const WorkDir& dir);

// For work that changes the ad file and other files under one hold of brtr.lck (the network's
// import): the caller holds the lock of `site`'s directory.
// Appends whole records (a multiple of 505 bytes) and flushes them to disk; a failure cuts the
// file back to its old length.
void AppendRecordsHeld(const FileSite& site, std::string_view records);
// Each whole record of the ad file, in order, read in runs.
void ReadRecordsHeld(const FileSite& site, const std::function<void(std::string_view record)>& each);
// Rewrites the ad file with the records `keep` says yes to, in order, through brtrtemp.dat;
// how many went. Nothing is rewritten when none goes.
int RewriteKeepingHeld(const FileSite& site, const std::function<bool(std::string_view record)>& keep);

// Record access to brtr.dat in the door's directory. brtr.dat may be a symbolic link to an ad
// file that several boards share: the shared file is the one that changes, and its lock file,
// work file and backup lie beside it, so every node locks the same lock file. The file read
// or written is always the one whose links were checked (see FollowLinks and File(FileSite)). Reading takes no
// lock: a rewrite replaces the file in one step, and an open file keeps the contents it had.
// Every change holds the lock file for the length of the change only.
class AdFile {
 public:
  // Work that goes through every record reads them in runs of this many (about 1 MB), not
  // with a system call per record; the purge holds no more than one run of the file at once.
  static constexpr int kRunRecords = 2048;

  explicit AdFile(const WorkDir& dir);
  ~AdFile();

  // The echomail network told of every change, under the same lock; none by default.
  void SetNetwork(AdNetwork* network) { changes_.SetNetwork(network); }

  // Opens brtr.dat for reading (creating it empty when missing) and keeps it open.
  void Open();
  void Close();
  // Whole records in the open file; a trailing piece of a record is not an ad.
  int Count() const;
  // Ad n (1 <= n <= Count()) of the open file, read from the disk.
  AdRecord Read(int n) const;
  // Ads 1 to `count` (at most Count()) of the open file in order, one after the other, for work
  // that goes through every ad once: the file is read in runs of records, not ad by ad.
  void ReadEach(int count, const std::function<void(const AdRecord&)>& each) const;
  // The same ads as their records' bytes, a run of whole records (a multiple of 505 bytes) at a
  // time, for work that wants the bytes as they lie in the file rather than as fields.
  void ReadRecordRuns(int count, const std::function<void(std::string_view records)>& each) const;
  // The categories of ads `first` to `first + count - 1` (within Count()) of the open file, in
  // one read: the list of categories shows a page of them together, and nothing else of an ad.
  std::vector<std::string> ReadCategories(int first, int count) const;

  // The changes, made under the lock (see AdChanges).
  void Append(const AdRecord& ad) { changes_.Append(ad); }
  void PurgeExpired(std::string_view today) { changes_.PurgeExpired(today); }
  bool Remove(const AdRecord& ad, int number) { return changes_.Remove(ad, number); }

 private:
  const WorkDir& dir_;
  AdChanges changes_;
  std::optional<File> open_;
  // Whole records the open file held when last measured (at Open and by Count).
  mutable int known_count_ = 0;
};

}  // namespace brtr
