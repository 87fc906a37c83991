// Changes of brtr.dat, each under brtr.lck and told to the echomail network under the same
// lock: a caller's ad appended, the expired ads purged, an ad removed with the backup kept.
#include "ads/ad_changes.h"

#include <cassert>
#include <cstring>
#include <optional>
#include <span>

#include "ads/ad_network.h"
#include "ads/ad_runs.h"
#include "platform/failure.h"

namespace brtr {
namespace {

constexpr std::size_t kDateAt = AdRecord::kUserWidth;

// How many records of the ad file at `site` equal `ad`, for the network's Settle.
AdNetwork::CopiesOf CopiesIn(const FileSite& site) {
  return [&site](const AdRecord& ad) {
    const File file(site, File::Mode::kRecords);
    const std::string wanted = ad.Bytes();
    int copies = 0;
    ReadRuns(file, kToTheEnd, [&](std::span<char> bytes) {
      const std::string_view run(bytes.data(), bytes.size());
      for (std::size_t at = 0; at < run.size(); at += AdRecord::kSize)
        if (run.substr(at, AdRecord::kSize) == wanted) ++copies;
    });
    return copies;
  };
}


// The record number (from 0) of the ad whose bytes are `wanted`: ad `number` (from 1) when it
// is one, since another node may have renumbered the ads since the caller chose, and the ad's
// number then only picks between equal copies; else the first equal one.
std::optional<std::uint64_t> FindAd(const File& file, const std::string& wanted, int number) {
  const std::uint64_t count = file.Size() / AdRecord::kSize;
  if (number >= 1 && static_cast<std::uint64_t>(number) <= count &&
      file.ReadAt(static_cast<std::uint64_t>(number - 1) * AdRecord::kSize, AdRecord::kSize) == wanted)
    return static_cast<std::uint64_t>(number - 1);
  std::optional<std::uint64_t> found;
  std::uint64_t run_at = 0;
  ReadRuns(file, count, [&](std::span<char> bytes) {
    const std::string_view run(bytes.data(), bytes.size());
    for (std::size_t at = 0; at < run.size() && !found; at += AdRecord::kSize)
      if (run.substr(at, AdRecord::kSize) == wanted) found = run_at + at / AdRecord::kSize;
    run_at += run.size() / AdRecord::kSize;
  });
  return found;
}

}  // namespace

void AppendRecordsHeld(const FileSite& site, std::string_view records) {
  assert(records.size() % AdRecord::kSize == 0);
  File file(site, File::Mode::kRecords);
  const std::uint64_t size = file.Size();
  const std::uint64_t count = size / AdRecord::kSize;
  // At the end of the last whole record, so a trailing piece of one is written over. A save
  // cut short leaves no piece of the ads behind; should even the cut fail, the piece is no whole
  // record, so it is no ad, and the next change drops it.
  file.WriteSyncedOrCutBack(count * AdRecord::kSize, records, size);
  file.Close();
}

void ReadRecordsHeld(const FileSite& site, const std::function<void(std::string_view record)>& each) {
  const File file(site, File::Mode::kRecords);
  ReadRuns(file, kToTheEnd, [&](std::span<char> bytes) {
    const std::string_view run(bytes.data(), bytes.size());
    for (std::size_t at = 0; at < run.size(); at += AdRecord::kSize) each(run.substr(at, AdRecord::kSize));
  });
}

int RewriteKeepingHeld(const FileSite& site, const std::function<bool(std::string_view record)>& keep) {
  const File file(site, File::Mode::kRecords);
  std::optional<ReplacementFile> work;
  std::uint64_t run_at = 0;
  int gone = 0;
  ReadRuns(file, kToTheEnd, [&](std::span<char> bytes) {
    const std::string_view run(bytes.data(), bytes.size());
    std::size_t from = 0;
    for (std::size_t at = 0; at < run.size(); at += AdRecord::kSize) {
      if (keep(run.substr(at, AdRecord::kSize))) continue;
      ++gone;
      if (!work) {
        work.emplace(site.dir, site.name, kAdWorkFileName);
        work->AppendCopy(file, 0, run_at);
      }
      work->Append(run.substr(from, at - from));
      from = at + AdRecord::kSize;
    }
    if (work) work->Append(run.substr(from));
    run_at += run.size();
  });
  if (work) work->Commit();
  return gone;
}


void AdChanges::Append(const AdRecord& ad) {
  const FileSite site = AdFileSite(dir_);
  const FileLock lock(site.dir, kAdLockFileName);
  if (network_ == nullptr) {
    // Opened only now: a rewrite by another node may have replaced the file since.
    AppendRecordsHeld(site, ad.Bytes());
    return;
  }
  // The ad's message is on disk under a name the tosser ignores before the ad is appended, and
  // takes its place in the area after: a crash between leaves a message that the next change
  // puts in place or drops by whether its ad reached the file.
  network_->Settle(site, CopiesIn(site));
  network_->PrepareAd(site, ad);
  try {
    AppendRecordsHeld(site, ad.Bytes());
  } catch (...) {
    network_->Drop(site);
    throw;
  }
  network_->Publish(site);
}

void AdChanges::PurgeExpired(std::string_view today) {
  const FileSite site = AdFileSite(dir_);
  const FileLock lock(site.dir, kAdLockFileName);
  // Created empty when there is none, as every start leaves an ad file behind.
  const File file(site, File::Mode::kRecords);
  // Work files a door killed in a change left behind are of no use to anyone.
  RemoveLeftover(site.dir, kAdWorkFileName);
  RemoveLeftover(site.dir, kAdBackupWorkFileName);
  const double now = DaysSinceYearZero(today);
  // A trailing piece of a record is no ad: a rewrite drops it even when nothing expired.
  const std::uint64_t size = file.Size();
  std::optional<ReplacementFile> work;
  if (size % AdRecord::kSize != 0) work.emplace(site.dir, site.name, kAdWorkFileName);
  // The ads that stay go to the work file run by run, so the purge holds one run of the file
  // however large it is. Nothing is written until an ad has expired: a start that finds none
  // leaves the ad file as it is, and the ads before the first expired one are copied then.
  std::uint64_t run_at = 0;
  // Ads posted on one day lie together: the last date's answer serves the ads after it. The
  // date is compared as two words, not a call per record, as this runs for every ad at every
  // start.
  std::uint64_t last_head = 0;
  std::uint16_t last_tail = 0;
  bool last_known = false;
  bool last_expired = false;
  const auto expired = [&](const char* date) {
    static_assert(AdRecord::kDateWidth == sizeof last_head + sizeof last_tail);
    std::uint64_t head;
    std::uint16_t tail;
    std::memcpy(&head, date, sizeof head);
    std::memcpy(&tail, date + sizeof head, sizeof tail);
    if (!last_known || head != last_head || tail != last_tail) {
      last_head = head;
      last_tail = tail;
      last_known = true;
      last_expired = ExpiredOn(std::string_view(date, AdRecord::kDateWidth), now);
    }
    return last_expired;
  };
  ReadRuns(file, kToTheEnd, [&](std::span<char> run) {
    // The ads of the run that stay are moved together at its front, a stretch between two
    // expired ads at a time (nothing moves before the run's first expired ad), so the run goes
    // out in one write, not one per stretch.
    char* const bytes = run.data();
    std::size_t kept = 0;
    std::size_t from = 0;
    const auto keep_stretch = [&](std::size_t end) {
      if (kept != from) std::memmove(bytes + kept, bytes + from, end - from);
      kept += end - from;
    };
    for (std::size_t at = 0; at < run.size(); at += AdRecord::kSize) {
      if (!expired(bytes + at + kDateAt)) continue;
      if (!work) {
        work.emplace(site.dir, site.name, kAdWorkFileName);
        work->AppendCopy(file, 0, run_at);
      }
      keep_stretch(at);
      from = at + AdRecord::kSize;
    }
    keep_stretch(run.size());
    if (work) work->Append(std::string_view(bytes, kept));
    run_at += run.size();
  });
  // The work file takes the ad file's place only once it is whole.
  if (work) work->Commit();
  if (network_ != nullptr) {
    network_->Settle(site, CopiesIn(site));
    network_->Purged(site, today);
  }
}

bool AdChanges::Remove(const AdRecord& ad, int number) {
  const FileSite site = AdFileSite(dir_);
  const FileLock lock(site.dir, kAdLockFileName);
  if (network_ != nullptr) network_->Settle(site, CopiesIn(site));
  const File file(site, File::Mode::kRecords);
  const std::optional<std::uint64_t> victim = FindAd(file, ad.Bytes(), number);
  if (!victim) return false;
  // Another board's ad stays, whatever name it carries; this board's own exported ad is
  // withdrawn from the network with it.
  if (network_ != nullptr && !network_->PrepareRemoval(site, ad)) return false;
  try {
    // The backup is the ad file as it was before this removal: it takes the old backup's place
    // only once it is whole, and the ad file's own replacement only after it. A trailing piece
    // of a record is no ad and is left out of the new file.
    RequireNothingOrRegularFile(site.dir, kAdBackupFileName);
    const std::uint64_t size = file.Size();
    const std::uint64_t whole = size / AdRecord::kSize * AdRecord::kSize;
    const std::uint64_t gone_at = *victim * AdRecord::kSize;
    ReplacementFile work(site.dir, site.name, kAdWorkFileName);
    work.AppendCopy(file, 0, gone_at);
    work.AppendCopy(file, gone_at + AdRecord::kSize, whole - gone_at - AdRecord::kSize);
    ReplacementFile backup(site.dir, kAdBackupFileName, kAdBackupWorkFileName);
    backup.AppendCopy(file, 0, size);
    backup.Commit();
    work.Commit();
  } catch (...) {
    if (network_ != nullptr) network_->Drop(site);
    throw;
  }
  if (network_ != nullptr) network_->Publish(site);
  return true;
}

}  // namespace brtr
