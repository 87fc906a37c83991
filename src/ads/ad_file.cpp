// Reads brtr.dat's 505-byte records in runs, purges expired ads and rewrites the file safely.
#include "ads/ad_file.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <functional>
#include <memory>
#include <span>

#include "ads/ad_network.h"
#include "ads/ads.h"
#include "platform/clock.h"
#include "platform/failure.h"
#include "terminal/text.h"

namespace brtr {
namespace {

constexpr std::size_t kDateAt = AdRecord::kUserWidth;

// Characters `at` to `at + width - 1` of a text, as many of them as it has.
std::string_view Group(std::string_view text, std::size_t at, std::size_t width) {
  return at < text.size() ? text.substr(at, width) : std::string_view{};
}

// Month, day and year are the numbers their groups of "MM-DD-YYYY" begin with, else 0.
double DayValue(std::string_view date) {
  return 30 * NumericValue(Group(date, 0, 2)) + NumericValue(Group(date, 3, 2));
}

double YearValue(std::string_view date) { return NumericValue(Group(date, 6, 4)); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Days counted from year 0, every year 360 days long and every month 30. A date whose groups
// are all digits (as every date the door writes) is read straight off its bytes, which gives
// the same value as reading each group as a number.
double DaysSinceYearZero(std::string_view date) {
  if (date.size() >= 10) {
    const char* d = date.data();
    if (IsDigit(d[0]) && IsDigit(d[1]) && IsDigit(d[3]) && IsDigit(d[4]) && IsDigit(d[6]) && IsDigit(d[7]) &&
        IsDigit(d[8]) && IsDigit(d[9])) {
      const auto digit = [d](int i) { return d[i] - '0'; };
      const int month = digit(0) * 10 + digit(1);
      const int day = digit(3) * 10 + digit(4);
      const int year = ((digit(6) * 10 + digit(7)) * 10 + digit(8)) * 10 + digit(9);
      return 360.0 * year + 30.0 * month + day;
    }
  }
  return 360 * YearValue(date) + DayValue(date);
}

// Whether an ad posted on `posted` has expired on the day `today` days from year 0.
bool ExpiredOn(std::string_view posted, double today) {
  // An ad dated after today (a clock set back) gives a negative age and stays.
  return today - DaysSinceYearZero(posted) > 30;
}

// The whole records of an ad file's bytes; a trailing piece of a record is left out.
std::vector<std::string_view> Records(std::string_view bytes) {
  std::vector<std::string_view> records;
  for (std::size_t at = 0; at + AdRecord::kSize <= bytes.size(); at += AdRecord::kSize)
    records.push_back(bytes.substr(at, AdRecord::kSize));
  return records;
}

// The fields of `ad` from a record's bytes; a short piece is filled with spaces first. Fields
// keep their storage, so a record filled again and again allocates nothing.
void FillRecord(AdRecord& ad, std::string_view bytes) {
  std::string filled;
  if (bytes.size() < AdRecord::kSize) {
    filled = FitField(bytes, AdRecord::kSize);
    bytes = filled;
  }
  std::size_t at = 0;
  const auto take = [&](std::string& field, std::size_t width) {
    field.assign(bytes.substr(at, width));
    at += width;
  };
  take(ad.user, AdRecord::kUserWidth);
  take(ad.date, AdRecord::kDateWidth);
  take(ad.category, AdRecord::kCategoryWidth);
  for (auto& line : ad.lines) take(line, AdRecord::kLineWidth);
}

// As many records as any ad file can hold: ReadRuns to the end of the file.
constexpr std::uint64_t kToTheEnd = UINT64_MAX / AdRecord::kSize;

// Hands the whole records of an ad file to `each` in order, a run of at most kRunRecords at a
// time, up to `limit` records or the end of the file; a trailing piece of a record is left out.
// One buffer serves every run, so reading a file of any size holds one run of it; a small file
// gets a buffer of its own size, not of a whole run. The run's bytes are `each`'s to change
// until it returns (the purge moves the ads that stay together in them).
void ReadRuns(const File& file, std::uint64_t limit, const std::function<void(std::span<char>)>& each) {
  constexpr std::uint64_t kRunBytes = std::uint64_t{AdFile::kRunRecords} * AdRecord::kSize;
  const std::uint64_t end = limit * AdRecord::kSize;
  // A file that grows meanwhile is read on in more runs of this size.
  const std::uint64_t run_bytes = std::min({kRunBytes, end, std::max<std::uint64_t>(file.Size(), AdRecord::kSize)});
  const auto run = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(run_bytes));
  for (std::uint64_t at = 0; at < end;) {
    const auto want = static_cast<std::size_t>(std::min(run_bytes, end - at));
    const std::size_t got = file.ReadAt(at, run.get(), want);
    const std::size_t whole = got / AdRecord::kSize * AdRecord::kSize;
    if (whole > 0) each(std::span<char>(run.get(), whole));
    // Short only at the end of the file.
    if (got < want) return;
    at += got;
  }
}

// The records put in place of the ad file in one step, through brtrtemp.dat on disk before it
// is renamed over the ad file, so a crash at any moment leaves the ad file whole: the old set
// or the new one. `before_rename` runs once the work file is written.
void Rewrite(const FileSite& site, const std::vector<std::string_view>& records,
             const std::function<void()>& before_rename = nullptr) {
  ReplacementFile work(site.dir, site.name, kAdWorkFileName);
  for (const auto record : records) work.Append(record);
  if (before_rename) before_rename();
  work.Commit();
}

// The ad file's bytes as they are now, an empty file created when there is none.
std::string ReadAdFile(const FileSite& site) {
  const File file(site, File::Mode::kRecords);
  return file.ReadAll();
}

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

}  // namespace

// Where brtr.dat leads. It must be a regular file: a directory, a FIFO or a device is refused
// before the lock file or a work file is made beside it (the purge would read a link to
// /dev/zero for ever, and rename its work file over /dev/null).
FileSite AdFileSite(const WorkDir& dir) {
  FileSite site = FollowLinks(dir, kAdFileName);
  RequireRegularFile(site);
  return site;
}

void AppendRecordsHeld(const FileSite& site, std::string_view records) {
  assert(records.size() % AdRecord::kSize == 0);
  File file(site, File::Mode::kRecords);
  const std::uint64_t size = file.Size();
  const std::uint64_t count = size / AdRecord::kSize;
  try {
    // At the end of the last whole record, so a trailing piece of one is written over.
    file.WriteAt(count * AdRecord::kSize, records);
    file.Sync();
  } catch (...) {
    // A save cut short (a full disk, a termination) leaves no piece of the ads behind: the
    // file is cut back to its old length before the failure is reported.
    try {
      file.Truncate(size);
    } catch (const DoorFailure&) {
      // The piece stays; it is no whole record, so it is no ad, and the next change drops it.
    }
    throw;
  }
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

std::string AdRecord::Bytes() const {
  std::string bytes = FitField(user, kUserWidth) + FitField(date, kDateWidth);
  bytes += FitField(category, kCategoryWidth);
  for (const auto& line : lines) bytes += FitField(line, kLineWidth);
  return bytes;
}

AdRecord AdRecord::FromBytes(std::string_view bytes) {
  AdRecord ad;
  FillRecord(ad, bytes);
  return ad;
}

int DayNumber(std::string_view date) { return static_cast<int>(DayValue(date)); }

int YearOf(std::string_view date) { return static_cast<int>(YearValue(date)); }

bool Expired(std::string_view posted, std::string_view today) { return ExpiredOn(posted, DaysSinceYearZero(today)); }

AdFile::AdFile(const WorkDir& dir) : dir_(dir) {}

AdFile::~AdFile() = default;

void AdFile::Open() {
  Close();
  const FileSite site = AdFileSite(dir_);
  open_.emplace(site, File::Mode::kRecords);
  Count();
}

void AdFile::Close() {
  open_.reset();
  known_count_ = 0;
}

int AdFile::Count() const {
  assert(open_ && "the ad file is not open");
  known_count_ = static_cast<int>(open_->Size() / AdRecord::kSize);
  return known_count_;
}

AdRecord AdFile::Read(int n) const {
  // Checked against the count last measured, so a read costs no system call of its own.
  assert(open_ && n >= 1 && n <= known_count_);
  const auto at = static_cast<std::uint64_t>(n - 1) * AdRecord::kSize;
  return AdRecord::FromBytes(open_->ReadAt(at, AdRecord::kSize));
}

std::vector<std::string> AdFile::ReadCategories(int first, int count) const {
  assert(open_ && first >= 1 && count >= 0 && first - 1 + count <= known_count_);
  const auto at = static_cast<std::uint64_t>(first - 1) * AdRecord::kSize;
  const std::string bytes = open_->ReadAt(at, static_cast<std::size_t>(count) * AdRecord::kSize);
  const std::string_view all(bytes);
  std::vector<std::string> categories;
  categories.reserve(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
    // A record the read fell short of reads as spaces, as a short record does.
    const std::size_t from = std::min(all.size(), i * AdRecord::kSize + AdRecord::kUserWidth + AdRecord::kDateWidth);
    const std::size_t end = std::min(all.size(), (i + 1) * AdRecord::kSize);
    categories.push_back(FitField(all.substr(from, std::min(end - from, AdRecord::kCategoryWidth)), AdRecord::kCategoryWidth));
  }
  return categories;
}

void AdFile::ReadEach(int count, const std::function<void(const AdRecord&)>& each) const {
  assert(open_ && count >= 0 && count <= known_count_);
  AdRecord ad;
  ReadRuns(*open_, static_cast<std::uint64_t>(count), [&](std::span<char> run) {
    for (std::size_t at = 0; at < run.size(); at += AdRecord::kSize) {
      FillRecord(ad, std::string_view(run.data() + at, AdRecord::kSize));
      each(ad);
    }
  });
}

void AdFile::Append(const AdRecord& ad) {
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

void AdFile::PurgeExpired(std::string_view today) {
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

bool AdFile::Remove(const AdRecord& ad, int number) {
  const FileSite site = AdFileSite(dir_);
  const FileLock lock(site.dir, kAdLockFileName);
  if (network_ != nullptr) network_->Settle(site, CopiesIn(site));
  const std::string bytes = ReadAdFile(site);
  std::vector<std::string_view> records = Records(bytes);
  const std::string wanted = ad.Bytes();
  // Another node may have renumbered the ads since the caller chose one: the ad itself
  // counts, and its number only picks between equal copies.
  std::size_t victim = records.size();
  if (number >= 1 && static_cast<std::size_t>(number) <= records.size() && records[number - 1] == wanted) {
    victim = static_cast<std::size_t>(number - 1);
  } else {
    for (std::size_t i = 0; i < records.size() && victim == records.size(); ++i)
      if (records[i] == wanted) victim = i;
  }
  if (victim == records.size()) return false;
  // Another board's ad stays, whatever name it carries; this board's own exported ad is
  // withdrawn from the network with it.
  if (network_ != nullptr && !network_->PrepareRemoval(site, ad)) return false;
  records.erase(records.begin() + static_cast<std::ptrdiff_t>(victim));
  try {
    // The backup is the ad file as it was before this removal, the bytes just read: it takes
    // the old backup's place only once it is whole.
    RequireNothingOrRegularFile(site.dir, kAdBackupFileName);
    Rewrite(site, records, [&] {
      ReplacementFile backup(site.dir, kAdBackupFileName, kAdBackupWorkFileName);
      backup.Append(bytes);
      backup.Commit();
    });
  } catch (...) {
    if (network_ != nullptr) network_->Drop(site);
    throw;
  }
  if (network_ != nullptr) network_->Publish(site);
  return true;
}

void Ads::PurgeExpired() {
  AdFile file(door_.Dir());
  file.SetNetwork(desk_.network);
  file.PurgeExpired(DateText(door_.platform().clock.Now()));
}

}  // namespace brtr
