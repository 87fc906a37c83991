// brtr.dat's 505-byte records and their dates, read from the open file one by one or in runs.
#include "ads/ad_file.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <functional>
#include <memory>
#include <span>

#include "ads/ad_runs.h"
#include "platform/failure.h"
#include "terminal/text.h"

namespace brtr {
namespace {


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

}  // namespace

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

// Where brtr.dat leads. It must be a regular file: a directory, a FIFO or a device is refused
// before the lock file or a work file is made beside it (the purge would read a link to
// /dev/zero for ever, and rename its work file over /dev/null).
FileSite AdFileSite(const WorkDir& dir) {
  FileSite site = FollowLinks(dir, kAdFileName);
  RequireRegularFile(site);
  return site;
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

AdFile::AdFile(const WorkDir& dir) : dir_(dir), changes_(dir) {}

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

void AdFile::ReadRecordRuns(int count, const std::function<void(std::string_view records)>& each) const {
  assert(open_ && count >= 0 && count <= known_count_);
  ReadRuns(*open_, static_cast<std::uint64_t>(count),
           [&](std::span<char> run) { each(std::string_view(run.data(), run.size())); });
}

}  // namespace brtr
