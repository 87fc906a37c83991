// Tests of the ad file: its records, reads in runs, the purge and its safe rewrites.
#include "ads/ad_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "ads/ads.h"
#include "platform/failure.h"
#include "support/ads_records.h"
#include "support/failure_of.h"
#include "support/file_conditions.h"
#include "support/visit.h"

namespace brtr::test {
namespace {

// The bytes come back untranslated, NULs included. A missing file gives an empty string just as an
// empty file does, so a test that expects "" has to ask Exists as well.
std::string Slurp(const TempDir& dir, const std::string& name) {
  std::ifstream in(dir.path() + "/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Links are followed here, so a link whose target is missing counts as absent. Tests that care
// about the link itself ask is_symlink.
bool Exists(const TempDir& dir, const std::string& name) {
  return std::filesystem::exists(dir.path() + "/" + name);
}

// Whatever the file held before is cut away. The stream is closed on return, so the bytes are in
// the file before the code under test opens it.
void WriteBytes(const TempDir& dir, const std::string& name, const std::string& bytes) {
  std::ofstream out(dir.path() + "/" + name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Three ads of different users, the middle one from last month.
std::vector<AdRecord> ThreeAds() {
  // On 06-15-1994, the day these tests purge, the day numbers are 181, 151 and 195 against 195.
  // The ages are 14, 44 and 0, so Second is the one that expires. Third has a blank line between
  // two filled ones.
  return {MakeAd("ANN", "06-01-1994", "First", {"one"}), MakeAd("BOB", "05-01-1994", "Second", {"two"}),
          MakeAd("CY", "06-15-1994", "Third", {"three", "", "five"})};
}

TEST(AdRecord, FieldsLieAtTheirOffsetsAtFullWidth) {
  AdRecord ad = MakeAd("John Smith", "06-15-1994", "Cat", {"l1", "l2", "l3", "l4", "l5"});
  ad.lines[4] = std::string(100, 'x');  // longer than its field
  const std::string bytes = ad.Bytes();
  ASSERT_EQ(bytes.size(), AdRecord::kSize);
  EXPECT_EQ(bytes.substr(0, 30), "John Smith" + std::string(20, ' '));
  EXPECT_EQ(bytes.substr(30, 10), "06-15-1994");
  EXPECT_EQ(bytes.substr(40, 70), "Cat" + std::string(67, ' '));
  // The text lines start at byte 110 and take 79 bytes each: index 3 lies at 110 + 3 * 79 = 347
  // and index 4 at 426. A field that grew or shrank would shift all those behind it, and files
  // already on disk would be misread.
  EXPECT_EQ(bytes.substr(110, 79), "l1" + std::string(77, ' '));
  EXPECT_EQ(bytes.substr(347, 79), "l4" + std::string(77, ' '));
  EXPECT_EQ(bytes.substr(426, 79), std::string(79, 'x'));

  // The round trip is compared with the bytes, not with `ad`: the 100 x's were cut to 79 on the
  // way out, and fields come back padded to their full width.
  const AdRecord back = AdRecord::FromBytes(bytes);
  EXPECT_EQ(back.Bytes(), bytes);
  EXPECT_EQ(back.lines[4], std::string(79, 'x'));
  EXPECT_EQ(AdRecord::FromBytes("SHORT").user, "SHORT" + std::string(25, ' ')) << "a short piece is filled";
}

TEST(AdDates, DayNumberAndYear) {
  struct Case {
    const char* date;
    int day_number;
    int year;
  };
  // A day number is the month times 30 plus the day, so 02-14 is 60 + 14 = 74 and 12-31 is 391,
  // one more than 12-30. A group without digits counts as 0: "06-xx-19" gives 180 + 0, and its
  // year is 19 as written.
  const Case cases[] = {{"01-15-1991", 45, 1991}, {"02-14-1991", 74, 1991}, {"12-20-1991", 380, 1991},
                        {"12-31-1990", 391, 1990}, {" 3- 1-1991", 91, 1991}, {"          ", 0, 0},
                        {"", 0, 0},               {"ab-cd-efgh", 0, 0},      {"06-xx-19", 180, 19}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    EXPECT_EQ(DayNumber(c.date), c.day_number);
    EXPECT_EQ(YearOf(c.date), c.year);
  }
}

TEST(AdDates, AnAdExpiresMoreThan30DayNumbersAfterItWasPosted) {
  struct Case {
    const char* posted;
    const char* today;
    bool expired;
  };
  // The age is 360 for each year between the dates plus the difference of their day numbers, and
  // an ad expires above 30. From 12-20-1991 to 01-21-1992 that is 360 + 51 - 380 = 31, expired. A
  // date after today gives a negative age, which never expires: 01-05-1995 seen on 12-20-1994 is
  // 380 - 35 - 360 = -15. A date that cannot be read has year 0 and so is far too old.
  const Case cases[] = {
      {"01-15-1991", "02-14-1991", false},  // 29
      {"01-15-1991", "02-15-1991", false},  // exactly 30
      {"01-15-1991", "02-16-1991", true},   // 31
      {"12-20-1991", "01-19-1992", false},  // across the new year: 29
      {"12-20-1991", "01-21-1992", true},   // 31
      {"01-31-1991", "03-01-1991", false},  // every month has 30 days
      {"12-31-1990", "01-01-1991", false},  // a year apart: 391 and 31 + 360
      {"12-31-1990", "01-31-1991", false},  // exactly 30 across the new year
      {"12-31-1990", "02-02-1991", true},   // 31
      {"12-31-1990", "01-01-1992", true},   // every year counts: 720 + 31 - 391
      {"12-31-2020", "01-31-2026", true},
      {"01-10-1993", "01-15-1994", true},   // a year and five days
      {"06-20-1994", "06-15-1994", false},  // dated after today
      {"01-05-1995", "12-20-1994", false},  // in a later year with a smaller day number
      {"06-15-2094", "06-15-1994", false},  // far ahead: a clock set back by a century
      {"          ", "06-15-1994", true},   // blank date
      {"garbage!!!", "06-15-1994", true},
      // Groups read as numbers as far as they go: a blank or a sign before the digits, a
      // group cut short, other separators.
      {" 6-15-1994", "07-10-1994", false},  // month 6
      {"06-1 -1994", "07-01-1994", false},  // day 1: exactly 30
      {"06- 1-1994", "07-02-1994", true},   // day 1, read past the blank: 31
      {"06-15-94  ", "06-15-1994", true},   // the year 94
      {"06/15/1994", "07-15-1994", false},  // the separators are not read
      {"+6-15-1994", "07-16-1994", true},   // a sign before the month
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.posted) + " on " + c.today);
    EXPECT_EQ(Expired(c.posted, c.today), c.expired);
  }
}

// The records handed over in runs are the file's bytes in order, whole records only, up to the
// count asked for, a run never longer than kRunRecords.
TEST(AdFileReading, RecordRunsAreTheFilesRecordsInOrder) {
  constexpr int K = AdFile::kRunRecords;
  struct Case {
    const char* what;
    int in_file, asked;
    std::size_t piece;  // bytes of a record cut short at the end of the file
  };
  // The counts sit around multiples of K. Asking for K + 1 records takes at least two runs,
  // because a run holds no more than K, and the second must stop short although the file has more
  // to give.
  const Case cases[] = {
      {"no ads", 0, 0, 0},
      {"a few, and a piece at the end", 3, 3, 200},
      {"several runs, the last one short", 2 * K + 5, 2 * K + 5, 0},
      {"fewer than the file holds", 2 * K + 5, K + 1, AdRecord::kSize - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<AdRecord> ads;
    // The text holds a line end and a NUL, and its length is given as 4 because a plain literal
    // would end at the NUL. Reading that treated the records as text would lose or alter bytes
    // here.
    for (int n = 1; n <= c.in_file; ++n)
      ads.push_back(MakeAd("USER " + std::to_string(n), "05-16-1994", "Ad " + std::to_string(n),
                           {std::string("\r\n\0\xDB", 4) + std::to_string(n)}));
    TempDir dir;
    WriteBytes(dir, kAdFileName, AdBytes(ads) + std::string(c.piece, 'Z'));
    WorkDir wd(dir.path());
    AdFile file(wd);
    file.Open();
    std::string read;
    // Each run is checked as it arrives, for whole records and for length, and then joined to the
    // rest, so the comparison after the loop covers order, gaps and repeats between runs.
    file.ReadRecordRuns(c.asked, [&](std::string_view run) {
      EXPECT_EQ(run.size() % AdRecord::kSize, 0u);
      EXPECT_LE(run.size(), std::size_t{K} * AdRecord::kSize);
      read += run;
    });
    file.Close();
    const std::vector<AdRecord> asked(ads.begin(), ads.begin() + c.asked);
    // The strings are compared inside EXPECT_TRUE so that a mismatch prints a size. EXPECT_EQ
    // would print both files' raw bytes.
    EXPECT_TRUE(read == AdBytes(asked)) << read.size() << " bytes";
  }
}

TEST(AdFilePurge, KeepsTheLiveAdsInOrderAndRenumbersThem) {
  TempDir dir;
  const auto ads = ThreeAds();
  WriteAds(dir.path(), ads);
  WorkDir wd(dir.path());
  AdFile(wd).PurgeExpired("06-15-1994");
  EXPECT_EQ(ReadAds(dir.path()), (std::vector<AdRecord>{ads[0], ads[2]}));
  EXPECT_FALSE(Exists(dir, kAdWorkFileName));
  EXPECT_FALSE(Exists(dir, kAdBackupFileName)) << "the purge makes no backup";

  // An ad's number is its position in the file, counted from 1. With the second ad gone, the
  // former third must answer to number 2.
  AdFile reader(wd);
  reader.Open();
  ASSERT_EQ(reader.Count(), 2);
  EXPECT_EQ(reader.Read(2), ads[2]);
}

TEST(AdFilePurge, AFileOfManyRunsOfRecordsKeepsTheLiveAdsInOrderByteForByte) {
  constexpr int K = AdFile::kRunRecords;
  struct Case {
    const char* what;
    int count;
    std::function<bool(int)> expired;  // by the ad's number, from 1
    std::size_t piece;                 // bytes of a record cut short at the end of the file
  };
  // The expired ads are placed where a copy made run by run can go wrong: on both sides of a run's
  // end, in a stretch that crosses it, and with a file that ends exactly on it. In the last but
  // one case the K records fill one run, so what is left to read is a piece one byte short of a
  // record.
  const Case cases[] = {
      {"none expired, and a piece at the end", 2 * K + 1, [](int) { return false; }, 100},
      {"all expired", 2 * K + 3, [](int) { return true; }, 0},
      {"the last of a run and the first of the next", 2 * K,
       [](int n) { return n == K || n == K + 1 || n == 2 * K; }, 0},
      {"a stretch across a run's end", 3 * K - 7, [](int n) { return n >= K - 2 && n <= K + 3; }, 0},
      {"one run, then a piece on its own", K, [](int n) { return n % 3 == 0; }, AdRecord::kSize - 1},
      {"every other one", 2 * K + 5, [](int n) { return n % 2 == 1; }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<AdRecord> ads, live;
    // Posted on 05-14 an ad has day number 164, which is 31 before the 195 of 06-15, and expires.
    // Posted on 05-16 it has 166, is 29 old and stays.
    for (int n = 1; n <= c.count; ++n) {
      // Bytes of every kind pass through unchanged: line ends, NULs, code page 437 graphics.
      AdRecord ad = MakeAd("USER " + std::to_string(n % 17), c.expired(n) ? "05-14-1994" : "05-16-1994",
                           "Ad " + std::to_string(n), {std::string("\r\n\0\xDB\xFF", 5) + std::to_string(n)});
      // The copy into `live` has to come before the move into `ads`, which may leave `ad` with
      // empty fields.
      if (!c.expired(n)) live.push_back(ad);
      ads.push_back(std::move(ad));
    }
    TempDir dir;
    WriteBytes(dir, kAdFileName, AdBytes(ads) + std::string(c.piece, 'Z'));
    WorkDir wd(dir.path());
    AdFile(wd).PurgeExpired("06-15-1994");
    // The expected bytes never include the piece of Z's. In the first case that means the purge
    // drops the piece although no ad has expired.
    EXPECT_TRUE(Slurp(dir, kAdFileName) == AdBytes(live)) << Slurp(dir, kAdFileName).size() << " bytes";
    EXPECT_FALSE(Exists(dir, kAdWorkFileName));
  }
}

// Every caller's start purges: with nothing expired it must cost a read of the file, not a
// rewrite of it. With an expired ad anywhere in a file of many runs, exactly that ad goes.
TEST(AdFilePurge, ChangesNothingWhenNothingHasExpiredAndRemovesExactlyWhatHas) {
  // This makes three full runs and a fourth of seven ads. The last ad is at position 3 *
  // kRunRecords + 6, and the case with one ad in each run ends on it.
  const int count = 3 * AdFile::kRunRecords + 7;
  struct Case {
    const char* what;
    std::vector<int> expired;  // positions of the expired ads, from 0
  };
  const Case cases[] = {
      {"nothing expired", {}},
      {"the first ad", {0}},
      {"one in the third run", {2 * AdFile::kRunRecords + 3}},
      {"the last ad", {count - 1}},
      {"one in each run", {5, AdFile::kRunRecords + 1, 2 * AdFile::kRunRecords, 3 * AdFile::kRunRecords + 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All ads carry the day of the purge, so their age is 0. Those listed in the case are then
    // given a date more than four years back, far over the limit.
    auto ads = MakeAds(count, "ANN", "06-15-1994");
    for (const int i : c.expired) ads[static_cast<std::size_t>(i)].date = "01-01-1990";
    TempDir dir;
    WriteAds(dir.path(), ads);
    const std::string path = dir.path() + "/" + kAdFileName;
    // A modification time in the past, so a rewrite could not leave it as it was.
    const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    WorkDir wd(dir.path());
    AdFile(wd).PurgeExpired("06-15-1994");
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    std::vector<AdRecord> left;
    for (std::size_t i = 0; i < ads.size(); ++i)
      if (std::find(c.expired.begin(), c.expired.end(), static_cast<int>(i)) == c.expired.end()) left.push_back(ads[i]);
    EXPECT_EQ(Slurp(dir, kAdFileName), AdBytes(left));
    EXPECT_FALSE(Exists(dir, kAdWorkFileName));
    // A file put in the old one's place has another inode, and one written in place has a new
    // modification time, so either kind of rewrite makes this false. It is compared with
    // expired.empty(), which also demands that a purge with something to drop does rewrite.
    const bool unchanged = after.st_ino == before.st_ino && after.st_mtim.tv_sec == before.st_mtim.tv_sec;
    EXPECT_EQ(unchanged, c.expired.empty()) << "inode and modification time left alone only when nothing expired";
  }
}

TEST(AdFilePurge, CreatesAnEmptyAdFileWhenThereIsNone) {
  TempDir dir;
  WorkDir wd(dir.path());
  // The purge is the first thing to touch the ad file in this empty directory, so it has to cope
  // with there being none and leave one that later steps can open.
  AdFile(wd).PurgeExpired("06-15-1994");
  ASSERT_TRUE(Exists(dir, kAdFileName));
  EXPECT_EQ(Slurp(dir, kAdFileName), "");
}

TEST(AdFileRewrite, ALeftoverWorkFileIsEmptiedFirst) {
  // A rewrite interrupted earlier left old records, more than the new file holds.
  const auto stale = MakeAds(4, "OLD", "06-15-1994", "Stale ");
  const AdRecord keep = MakeAd("ANN", "06-15-1994", "Keep");
  const AdRecord drop = MakeAd("ANN", "06-15-1994", "Drop");
  struct Case {
    const char* what;
    std::vector<AdRecord> before;
    std::function<void(AdFile&)> change;
  };
  const Case cases[] = {
      {"purge", {keep}, [](AdFile& f) { f.PurgeExpired("06-15-1994"); }},
      {"removal", {keep, drop}, [&](AdFile& f) { EXPECT_TRUE(f.Remove(drop, 2)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteAds(dir.path(), stale, kAdWorkFileName);
    WriteAds(dir.path(), c.before);
    WorkDir wd(dir.path());
    AdFile file(wd);
    c.change(file);
    // The removal writes one record where four stale ones lay. If the work file were opened
    // without being emptied, three of the old ads would follow Keep into the ad file. The purge
    // has nothing to drop, and there the stale ads must simply not get in.
    EXPECT_EQ(ReadAds(dir.path()), std::vector<AdRecord>{keep});
  }
}

TEST(AdFileRewrite, ARewriteThatFailsRemovesItsWorkFileAndLeavesTheAdsAsTheyWere) {
  auto ads = MakeAds(20, "ANN", "06-15-1994");
  ads[10].date = "01-01-1990";  // so the purge has an ad to drop
  struct Case {
    const char* what;
    std::uint64_t largest_file;  // what the disk still takes
    std::function<void(AdFile&)> change;
  };
  // Nineteen records of at least 505 bytes come to 9595 or more, so a limit of 5000 stops the work
  // file in the first two cases. Remove takes the ad together with its number from 1, so ads[4]
  // goes with 5.
  const Case cases[] = {
      {"purge, the work file", 5000, [](AdFile& f) { f.PurgeExpired("06-15-1994"); }},
      {"removal, the work file", 5000, [&](AdFile& f) { f.Remove(ads[4], 5); }},
      // The work file of 19 ads fits; the backup of all 20 does not.
      {"removal, the backup", 19 * AdRecord::kSize + 100, [&](AdFile& f) { f.Remove(ads[4], 5); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteAds(dir.path(), ads);
    // This backup holds an ad found nowhere else in the test. If a failed removal had already
    // replaced or shortened the backup, the last check would see it.
    const std::string old_backup = AdBytes(MakeAds(1, "OLD", "01-01-1990"));
    WriteBytes(dir, kAdBackupFileName, old_backup);
    WorkDir wd(dir.path());
    AdFile file(wd);
    int number = 0;
    {
      // The limit ends with this block, before the files are examined. `number` is declared
      // outside it so that the outcome can still be checked afterwards.
      const FileSizeLimit full_disk(c.largest_file);
      number = FailureOf([&] { c.change(file); });
    }
    EXPECT_EQ(number, failure::kDiskFull);
    EXPECT_EQ(Slurp(dir, kAdFileName), AdBytes(ads));
    EXPECT_FALSE(Exists(dir, kAdWorkFileName)) << "a work file left to fill the disk";
    EXPECT_FALSE(Exists(dir, kAdBackupWorkFileName)) << "a new backup left to fill the disk";
    // No ad was removed, so the backup of the last removal stays as it was.
    EXPECT_EQ(Slurp(dir, kAdBackupFileName), old_backup);
  }
}

TEST(AdFileRewrite, ALinkPlantedAsTheWorkFileIsNeverWrittenThrough) {
  const auto ads = MakeAds(3, "ANN", "06-15-1994");
  struct Case {
    const char* what;
    std::function<void(AdFile&)> change;
    std::vector<AdRecord> after;
  };
  // With all ads dated on the day of the purge nothing has expired, so the purge case ends with
  // the same three ads. The planted link must be gone all the same, which shows that the purge
  // clears the work file's name even when it has nothing to drop.
  const Case cases[] = {
      {"purge", [](AdFile& f) { f.PurgeExpired("06-15-1994"); }, ads},
      {"removal", [&](AdFile& f) { EXPECT_TRUE(f.Remove(ads[1], 2)); }, {ads[0], ads[2]}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteAds(dir.path(), ads);
    WriteBytes(dir, "victim", "the victim's own bytes");
    // The target is relative and so resolves beside the link, to the victim in this directory.
    // Opening the work file through the link would empty or overwrite those bytes.
    ASSERT_EQ(::symlink("victim", (dir.path() + "/" + kAdWorkFileName).c_str()), 0);
    WorkDir wd(dir.path());
    AdFile file(wd);
    c.change(file);
    EXPECT_EQ(ReadAds(dir.path()), c.after);
    EXPECT_EQ(Slurp(dir, "victim"), "the victim's own bytes");
    EXPECT_FALSE(std::filesystem::is_symlink(dir.path() + "/" + kAdWorkFileName));
  }
}

TEST(AdFile, AnAdFileThatIsNoRegularFileIsABadFileNameAndNothingIsMadeBesideIt) {
  // Each oddity is combined with each operation, once under the ad file's own name and once behind
  // a link to it. `make` reports whether the node could be created.
  struct Oddity {
    const char* what;
    std::function<bool(const std::string&)> make;  // false: cannot be made here
  };
  const Oddity oddities[] = {
      {"a directory", [](const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0; }},
      {"a FIFO", [](const std::string& path) { return ::mkfifo(path.c_str(), 0644) == 0; }},
      // A device node of the test's own, as /dev/zero: reading it never ends.
      {"a device", [](const std::string& path) { return ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 5)) == 0; }},
  };
  struct Operation {
    const char* what;
    std::function<void(AdFile&)> run;
  };
  const AdRecord ad = MakeAd("ANN", "06-15-1994", "First");
  const Operation operations[] = {
      {"open", [](AdFile& f) { f.Open(); }},
      {"append", [&](AdFile& f) { f.Append(ad); }},
      {"purge", [](AdFile& f) { f.PurgeExpired("06-15-1994"); }},
      {"remove", [&](AdFile& f) { f.Remove(ad, 1); }},
  };
  for (const Oddity& oddity : oddities) {
    for (const bool linked : {false, true}) {
      for (const Operation& operation : operations) {
        SCOPED_TRACE(std::string(oddity.what) + (linked ? " linked to" : "") + ", " + operation.what);
        TempDir dir;
        // A linked one lies in a folder of its own, which nothing else may enter.
        const std::string folder = linked ? dir.path() + "/elsewhere" : dir.path();
        // The companion files belong beside the file a link leads to. A folder holding nothing but
        // the odd file lets the listing below show any lock, work or backup file made there.
        if (linked) {
          ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        }
        const std::string odd = folder + "/" + (linked ? "odd" : kAdFileName);
        // Making a device node usually takes privileges the test's user lacks. Such a combination
        // is passed over with a note, and the remaining ones still run.
        if (!oddity.make(odd)) {
          std::cout << "[ SKIPPED ] " << oddity.what << " cannot be made here\n";
          continue;
        }
        if (linked) {
          ASSERT_EQ(::symlink("elsewhere/odd", (dir.path() + "/" + kAdFileName).c_str()), 0);
        }
        WorkDir wd(dir.path());
        AdFile file(wd);
        // The operation must fail before it reads or waits on the odd file. Opening a FIFO for
        // reading normally blocks until somebody writes to it, so a check made too late would hang
        // the test instead of failing it.
        EXPECT_EQ(FailureOf([&] { operation.run(file); }), failure::kBadFileName);
        // A directory iterator promises no order, so the names are sorted. The expected lists have
        // to be written in sorted order too.
        const auto names = [](const std::string& path) {
          std::vector<std::string> names;
          for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename());
          std::sort(names.begin(), names.end());
          return names;
        };
        // The odd file must be alone in its folder: the refusal comes before any lock, work or
        // backup file is made. For a linked one the door's own directory is checked as well and
        // may hold the link and the folder, nothing more.
        EXPECT_EQ(names(folder), std::vector<std::string>{linked ? "odd" : kAdFileName}) << "files made beside it";
        if (linked) {
          EXPECT_EQ(names(dir.path()), (std::vector<std::string>{kAdFileName, "elsewhere"}));
        }
      }
    }
  }
}

TEST(AdFile, FilesItCreatesTakeTheirModeFromTheUmaskAndARewriteKeepsTheAdFilesMode) {
  const auto ads = MakeAds(3, "ANN", "06-15-1994");
  // New files ask for 0666, and a umask of 002 takes away the write bit for others: 0666 less 002
  // leaves 0664. A mode fixed in the code, such as 0644, would fail here.
  const ScopedUmask umask(002);
  TempDir dir;
  WorkDir wd(dir.path());
  AdFile file(wd);
  // The order matters: the purge creates the ad file, and the removal needs an ad to take out
  // before it makes a backup. By the time the modes are read, all three files exist.
  file.PurgeExpired("06-15-1994");
  file.Append(ads[0]);
  file.Append(ads[1]);
  EXPECT_TRUE(file.Remove(ads[0], 1));
  for (const char* name : {kAdFileName, kAdLockFileName, kAdBackupFileName}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(OwnershipOf(dir.path() + "/" + name).mode, 0664u);
  }

  // A sysop who keeps the ads from other users: the mode stays whatever rewrites the file.
  ASSERT_EQ(::chmod((dir.path() + "/" + kAdFileName).c_str(), 0640), 0);
  file.PurgeExpired("06-15-1994");
  EXPECT_EQ(OwnershipOf(dir.path() + "/" + kAdFileName).mode, 0640u);
  // After the first removal ads[1] is number 1, so the one appended here becomes number 2.
  // Removing it rewrites the file for certain, whereas the purge just before had nothing expired
  // to drop.
  file.Append(ads[2]);
  EXPECT_TRUE(file.Remove(ads[2], 2));
  EXPECT_EQ(OwnershipOf(dir.path() + "/" + kAdFileName).mode, 0640u);
  EXPECT_EQ(ReadAds(dir.path()), std::vector<AdRecord>{ads[1]});
}

// Two boards whose door directories share one ad file through a link named brtr.dat each.
struct TwoBoards {
  // One link is relative and the other absolute, so both ways of resolving a target are tried.
  // Both lead nowhere until a test creates the shared file.
  TwoBoards() {
    for (const char* sub : {"shared", "board1", "board2"}) std::filesystem::create_directory(base.path() + "/" + sub);
    ::symlink("../shared/brtr.dat", (base.path() + "/board1/brtr.dat").c_str());
    ::symlink((base.path() + "/shared/brtr.dat").c_str(), (base.path() + "/board2/brtr.dat").c_str());
  }
  std::string Path(const std::string& name) const { return base.path() + "/" + name; }
  TempDir base;
};

TEST(AdFileShared, ALinkedAdFileIsTheOneThatChangesWithItsCompanionFilesBesideIt) {
  const auto ads = ThreeAds();
  const AdRecord fresh = MakeAd("DEE", "06-15-1994", "Fresh");
  struct Case {
    const char* what;
    std::function<void(AdFile&)> change;
    std::vector<AdRecord> after;
    bool backup;
  };
  // Each change is made through a board's link and judged by the shared file. `backup` is true for
  // the removal alone, since neither a purge nor an append makes one.
  const Case cases[] = {
      {"purge", [](AdFile& f) { f.PurgeExpired("06-15-1994"); }, {ads[0], ads[2]}, false},
      {"append", [&](AdFile& f) { f.Append(fresh); }, {ads[0], ads[1], ads[2], fresh}, false},
      {"removal", [&](AdFile& f) { EXPECT_TRUE(f.Remove(ads[2], 3)); }, {ads[0], ads[1]}, true},
  };
  for (const auto& c : cases) {
    for (const char* board : {"board1", "board2"}) {
      SCOPED_TRACE(std::string(c.what) + " on " + board);
      TwoBoards boards;
      WriteAds(boards.Path("shared"), ads);
      WorkDir wd(boards.Path(board));
      AdFile file(wd);
      c.change(file);
      EXPECT_EQ(ReadAds(boards.Path("shared")), c.after);
      // A rewrite that put its new file at the link's own name would replace the link. That board
      // would then have a private copy, and the two would drift apart.
      for (const char* name : {"board1/brtr.dat", "board2/brtr.dat"})
        EXPECT_TRUE(std::filesystem::is_symlink(boards.Path(name))) << name << " is a link still";
      EXPECT_TRUE(std::filesystem::exists(boards.Path("shared/brtr.lck"))) << "every node locks the same file";
      EXPECT_EQ(std::filesystem::exists(boards.Path("shared/brtrbak.dat")), c.backup);
      // None of the companion files may appear in the board's own directory. With a lock file
      // there, each board would lock a different file and both could change the ads at once.
      for (const char* name : {"brtr.lck", "brtrtemp.dat", "brtrbak.dat"})
        EXPECT_FALSE(std::filesystem::exists(boards.Path(std::string(board) + "/" + name))) << name;

      // The other board reads the same ads.
      WorkDir other(boards.Path(std::string(board) == "board1" ? "board2" : "board1"));
      AdFile reader(other);
      reader.Open();
      ASSERT_EQ(reader.Count(), static_cast<int>(c.after.size()));
      EXPECT_EQ(reader.Read(1), c.after[0]);
    }
  }
}

TEST(AdFileShared, ALinkToNoFileYetCreatesTheSharedFile) {
  TwoBoards boards;
  WorkDir wd(boards.Path("board1"));
  // The link exists but its target does not. The file must be created where the link points, with
  // the link left standing, and the append that follows has to find that same file.
  AdFile(wd).PurgeExpired("06-15-1994");
  EXPECT_TRUE(std::filesystem::is_regular_file(boards.Path("shared/brtr.dat")));
  EXPECT_TRUE(std::filesystem::is_symlink(boards.Path("board1/brtr.dat")));
  AdFile(wd).Append(MakeAd("ANN", "06-15-1994", "First"));
  EXPECT_EQ(Categories(ReadAds(boards.Path("shared"))), std::vector<std::string>{"First"});
}

TEST(AdFileAppend, AWriteCutShortLeavesTheFileAsItWas) {
  const auto ads = ThreeAds();
  const AdRecord fresh = MakeAd("DEE", "06-15-1994", "Fresh");
  struct Case {
    const char* what;
    std::string before;
  };
  // The division before the limit drops any piece. With three ads and 100 Z's the limit is three
  // records plus 200 bytes, because the new ad is written from the end of the last whole record,
  // over the piece.
  const Case cases[] = {
      {"whole records", AdBytes(ads)},
      {"a trailing piece of a record", AdBytes(ads) + std::string(100, 'Z')},
      {"no ads", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteBytes(dir, kAdFileName, c.before);
    WorkDir wd(dir.path());
    AdFile file(wd);
    int number = 0;
    {
      // The disk fills up 200 bytes into the new record.
      const FileSizeLimit full_disk(c.before.size() / AdRecord::kSize * AdRecord::kSize + 200);
      number = FailureOf([&] { file.Append(fresh); });
    }
    EXPECT_EQ(number, failure::kDiskFull);
    // The length must be back to what it was, piece included, and the whole records must be
    // untouched. The bytes of the piece itself are not compared, since the failed write may have
    // gone over them.
    EXPECT_EQ(Slurp(dir, kAdFileName).size(), c.before.size());
    EXPECT_EQ(Slurp(dir, kAdFileName).substr(0, ads.size() * AdRecord::kSize),
              c.before.substr(0, ads.size() * AdRecord::kSize));
  }
}

TEST(AdFile, ATrailingPieceIsNoAdAndTheNextChangeDropsIt) {
  const auto ads = ThreeAds();
  const std::string piece(100, 'Z');
  struct Case {
    const char* what;
    std::function<void(AdFile&)> change;
    std::vector<AdRecord> after;
  };
  const AdRecord fresh = MakeAd("DEE", "06-15-1994", "Fresh");
  const Case cases[] = {
      {"append", [&](AdFile& f) { f.Append(fresh); }, {ads[0], ads[1], ads[2], fresh}},
      {"purge", [](AdFile& f) { f.PurgeExpired("06-15-1994"); }, {ads[0], ads[2]}},
      {"removal", [&](AdFile& f) { EXPECT_TRUE(f.Remove(ads[0], 1)); }, {ads[1], ads[2]}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteBytes(dir, kAdFileName, AdBytes(ads) + piece);
    WorkDir wd(dir.path());
    AdFile file(wd);
    file.Open();
    // The count is of whole records: three records and 100 bytes make 3, and number 3 still reads
    // as the last real ad.
    EXPECT_EQ(file.Count(), 3);
    EXPECT_EQ(file.Read(3), ads[2]);
    file.Close();
    c.change(file);
    // The raw bytes are compared, so a piece left at the end or shifted in between two ads would
    // show. An append that started at the file's end would put the new ad 100 bytes off its place.
    EXPECT_EQ(Slurp(dir, kAdFileName), AdBytes(c.after));
  }
}

TEST(AdFile, AppendsAfterTheLastAdAndCreatesTheFile) {
  TempDir dir;
  WorkDir wd(dir.path());
  AdFile file(wd);
  const auto ads = ThreeAds();
  // The first Append finds no file and has to create it. The same AdFile object then serves the
  // other two, so one append must leave it ready for the next.
  for (const auto& ad : ads) file.Append(ad);
  EXPECT_EQ(ReadAds(dir.path()), ads);
}

TEST(AdFile, OpenCreatesAnEmptyFile) {
  TempDir dir;
  WorkDir wd(dir.path());
  AdFile file(wd);
  // Opening is enough to create the file. A board without ads therefore gets a count of 0 and not
  // a failure.
  file.Open();
  EXPECT_EQ(file.Count(), 0);
  EXPECT_TRUE(Exists(dir, kAdFileName));
}

TEST(AdFileRemove, TakesOutOneAdKeepingOrderAndBacksUpTheFileAsItWas) {
  const auto five = MakeAds(5, "ANN", "06-15-1994");
  struct Case {
    int number;
    std::vector<std::string> left;
  };
  // The first, a middle and the last ad are taken out in turn, since the copy has nothing before
  // the gap in one case and nothing after it in another.
  const Case cases[] = {{1, {"Ad 2", "Ad 3", "Ad 4", "Ad 5"}},
                        {3, {"Ad 1", "Ad 2", "Ad 4", "Ad 5"}},
                        {5, {"Ad 1", "Ad 2", "Ad 3", "Ad 4"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    TempDir dir;
    WriteAds(dir.path(), five);
    // An older backup is already there with a different ad in it. After the removal the backup
    // must hold the five ads as they stood just before, not the old one and not a mixture.
    WriteAds(dir.path(), MakeAds(1, "OLD", "01-01-1990"), kAdBackupFileName);
    WorkDir wd(dir.path());
    EXPECT_TRUE(AdFile(wd).Remove(five[c.number - 1], c.number));
    EXPECT_EQ(Categories(ReadAds(dir.path())), c.left);
    EXPECT_EQ(Slurp(dir, kAdBackupFileName), AdBytes(five));
    EXPECT_FALSE(Exists(dir, kAdWorkFileName));
  }
}

TEST(AdFileRemove, TheBackupIsReplacedWholeAndWhatStandsInItsPlaceIsNeverOpened) {
  const auto five = MakeAds(5, "ANN", "06-15-1994");
  struct Case {
    const char* what;
    // `plant` returns nothing because gtest's ASSERT macros can be used only in functions
    // returning void. `failure` is the number the removal must end with, 0 when it is to succeed.
    std::function<void(const TempDir&)> plant;
    int failure;
  };
  const Case cases[] = {
      // A FIFO nobody reads would hold the removal, and with it brtr.lck, for ever.
      {"a FIFO", [](const TempDir& d) { ASSERT_EQ(::mkfifo((d.path() + "/brtrbak.dat").c_str(), 0666), 0); }, 64},
      {"a link to another file",
       [](const TempDir& d) { ASSERT_EQ(::symlink("victim", (d.path() + "/brtrbak.dat").c_str()), 0); }, 0},
      {"a new backup left by a killed door",
       [](const TempDir& d) { WriteBytes(d, kAdBackupWorkFileName, "stale"); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteAds(dir.path(), five);
    WriteBytes(dir, "victim", "the victim's own bytes");
    c.plant(dir);
    WorkDir wd(dir.path());
    // The ad file is named by no link here, so what varies is just what stands where the backup or
    // its work file goes. A removal that opened the FIFO for writing would wait here for a reader.
    EXPECT_EQ(FailureOf([&] { AdFile(wd).Remove(five[1], 2); }), c.failure);
    EXPECT_EQ(Slurp(dir, "victim"), "the victim's own bytes");
    EXPECT_FALSE(Exists(dir, kAdBackupWorkFileName));
    // On success the backup is a plain file of its own with all five ads, even where a link stood.
    // On failure the ads must be complete, because an ad may not go before its backup is in place.
    if (c.failure == 0) {
      EXPECT_EQ(Slurp(dir, kAdBackupFileName), AdBytes(five));
      EXPECT_FALSE(std::filesystem::is_symlink(dir.path() + "/brtrbak.dat"));
    } else {
      EXPECT_EQ(Slurp(dir, kAdFileName), AdBytes(five)) << "nothing removed";
    }
  }
}

TEST(AdFilePurge, RemovesANewBackupAKilledDoorLeft) {
  TempDir dir;
  WriteBytes(dir, kAdBackupWorkFileName, "stale");
  WorkDir wd(dir.path());
  // There is no ad file and nothing to expire, and the leftover still has to go: the clearing up
  // does not depend on the purge having an ad to drop.
  AdFile(wd).PurgeExpired("06-15-1994");
  EXPECT_FALSE(Exists(dir, kAdBackupWorkFileName));
}

// Another user of a shared directory may put a link where brtr.dat was, at any moment: the
// file read or written is the one that was checked, never what the link leads to.
TEST(AdFile, ALinkPutInPlaceOfTheAdFileOnceItWasFoundIsRefused) {
  const auto two = MakeAds(2, "ANN", "06-15-1994");
  struct Case {
    const char* what;
    std::function<void(const FileSite&)> step;
  };
  const Case cases[] = {
      {"read", [](const FileSite& s) { File(s, File::Mode::kRecords).ReadAll(); }},
      {"regular-file check", [](const FileSite& s) { RequireRegularFile(s); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteAds(dir.path(), two);
    WriteBytes(dir, "victim", "the victim's own bytes");
    const WorkDir wd(dir.path());
    // The site is settled while brtr.dat is still a regular file, and the link takes its place
    // only afterwards. The steps then work from a site that no longer matches what is on disk.
    const FileSite site = FollowLinks(wd, kAdFileName);
    std::filesystem::remove(dir.path() + "/" + kAdFileName);
    ASSERT_EQ(::symlink("victim", (dir.path() + "/" + kAdFileName).c_str()), 0);
    // The victim is itself a regular file, so a check that looked through the link would pass. The
    // refusal has to come from the name now being a link.
    EXPECT_EQ(FailureOf([&] { c.step(site); }), failure::kPermissionDenied);
    EXPECT_EQ(Slurp(dir, "victim"), "the victim's own bytes");
  }
}

TEST(AdFileRemove, FindsTheAdItselfWhenItsNumberHasChanged) {
  const AdRecord a = MakeAd("ANN", "06-15-1994", "Same");
  const AdRecord b = MakeAd("BOB", "06-15-1994", "Other");
  struct Case {
    const char* what;
    std::vector<AdRecord> before;
    int number;
    std::vector<AdRecord> after;
  };
  // The number is tried first and the content decides. In {a, b, a} the order left behind tells
  // which copy went: {a, b} means the third was taken and {b, a} the first. When the number holds
  // another ad or lies past the end, the file is searched for an equal one.
  const Case cases[] = {
      {"the numbered copy of two equal ads", {a, b, a}, 3, {a, b}},
      {"moved down by an earlier removal", {b, a, b}, 3, {b, b}},
      {"number past the end", {b, a}, 7, {b}},
      {"the first equal one when the number holds another", {a, b, a}, 2, {b, a}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteAds(dir.path(), c.before);
    WorkDir wd(dir.path());
    EXPECT_TRUE(AdFile(wd).Remove(a, c.number));
    EXPECT_EQ(ReadAds(dir.path()), c.after);
    EXPECT_EQ(ReadAds(dir.path(), kAdBackupFileName), c.before);
  }
}

TEST(AdFileRemove, AnAdThatIsGoneChangesNothing) {
  TempDir dir;
  const auto ads = ThreeAds();
  WriteAds(dir.path(), ads);
  WriteAds(dir.path(), MakeAds(2, "OLD", "01-01-1990"), kAdBackupFileName);
  const std::string backup = Slurp(dir, kAdBackupFileName);
  WorkDir wd(dir.path());
  AdRecord changed = ads[1];
  changed.lines[4].back() = '!';  // one byte differs
  // Number 2 does hold the ad this one was copied from, but a single differing byte makes it
  // another ad. Remove then reports false and must leave the backup alone too, or the copy from
  // the last real removal would be lost.
  EXPECT_FALSE(AdFile(wd).Remove(changed, 2));
  EXPECT_EQ(Slurp(dir, kAdFileName), AdBytes(ads));
  EXPECT_EQ(Slurp(dir, kAdBackupFileName), backup);
  EXPECT_FALSE(Exists(dir, kAdWorkFileName));
}

TEST(AdFile, ReadsTheCategoriesOfARangeAtFullWidthAndBlankWhereTheFileWasCutMeanwhile) {
  TempDir dir;
  const auto ads = ThreeAds();
  WriteAds(dir.path(), ads);
  WorkDir wd(dir.path());
  AdFile file(wd);
  file.Open();
  ASSERT_EQ(file.Count(), 3);
  const auto category = [&](int n) { return ads[static_cast<std::size_t>(n)].category; };
  // The arguments are the first ad's number and how many to read, so (2, 2) gives numbers 2 and 3,
  // which `category` finds at indices 1 and 2. A count of 0 gives an empty list.
  EXPECT_EQ(file.ReadCategories(2, 2), (std::vector<std::string>{category(1), category(2)}));
  EXPECT_EQ(file.ReadCategories(1, 1)[0], std::string("First") + std::string(65, ' '));
  EXPECT_TRUE(file.ReadCategories(3, 0).empty());
  // Cut by hand in the middle of the second ad's category, after the count was taken.
  ASSERT_EQ(::truncate((dir.path() + "/" + kAdFileName).c_str(), AdRecord::kSize + 42), 0);
  // The category starts 40 bytes into a record, so the 42 bytes left of the second ad contain two
  // of its letters, "Se", and 68 blanks fill the rest. The third ad lies wholly past the end and
  // reads as 70 blanks. The list still has the three entries asked for.
  EXPECT_EQ(file.ReadCategories(1, 3),
            (std::vector<std::string>{category(0), std::string("Se") + std::string(68, ' '), std::string(70, ' ')}));
}

TEST(AdFile, AnOpenReaderKeepsItsAdsWhenARewriteReplacesTheFile) {
  TempDir dir;
  const auto ads = ThreeAds();
  WriteAds(dir.path(), ads);
  WorkDir wd(dir.path());
  AdFile reader(wd);
  reader.Open();
  // The purge drops ads[1] and the removal then takes ads[0], each through an AdFile of its own. A
  // rewrite puts a new file under the name, so the reader goes on with the old file it has open.
  AdFile(wd).PurgeExpired("06-15-1994");
  EXPECT_TRUE(AdFile(wd).Remove(ads[0], 1));
  ASSERT_EQ(reader.Count(), 3);
  EXPECT_EQ(reader.Read(1), ads[0]);
  EXPECT_EQ(reader.Read(2), ads[1]);
  // Opening again goes by the name and finds the new file, where the one ad left is number 1.
  reader.Close();
  reader.Open();
  ASSERT_EQ(reader.Count(), 1);
  EXPECT_EQ(reader.Read(1), ads[2]);
}

TEST(AdsPurgeExpired, UsesTodaysDateAndShowsNothing) {
  Visit v;
  v.SetUpRemote();
  v.host.clock.Set(1991, 2, 16, 10, 0, 0);
  // The visit's clock says 02-16-1991, day number 76. Gone was posted on day 45 and is 31 old, one
  // over the limit; Stays was posted on day 47 and is 29 old.
  WriteAds(v, {MakeAd("ANN", "01-15-1991", "Gone"), MakeAd("BOB", "01-17-1991", "Stays")});
  EXPECT_EQ(v.Run("door.cfg", [](Door& d) { Ads(d).PurgeExpired(); }), VisitEnd::kHandedBack);
  EXPECT_EQ(Categories(ReadAds(v)), std::vector<std::string>{"Stays"});
  // Searching backwards from position 0 can match only at the very start, so this asks whether the
  // farewell is the first thing the caller received. Any output from the purge would come before
  // it.
  EXPECT_EQ(v.Received().rfind("\x1b[1;36;40mClosing ", 0), 0u) << "nothing before the hand-back";
  EXPECT_EQ(v.Row(1), "Closing The Barterama Door") << "nor on the local screen";
}

}  // namespace
}  // namespace brtr::test
