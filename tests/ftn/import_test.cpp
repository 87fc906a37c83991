// Tests of the ledger and of barterama --import's work: what goes into brtr.dat, exactly once,
// which withdrawals are honoured, and the counts.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ads/ad_file.h"
#include "ftn/ad_message.h"
#include "ftn/export_ledger.h"
#include "ftn/import.h"
#include "ftn/ledger.h"
#include "ftn/ledger_text.h"
#include "support/ads_records.h"
#include "support/failure_of.h"
#include "support/visit.h"
#include "terminal/text.h"

namespace brtr::ftn {
namespace {

namespace fs = std::filesystem;

// The runs' default day. The sample ads below are four and five days old on it and have not
// expired.
const LocalTime kNow{2026, 12, 25, 14, 3, 7, 0};
const char* const kToday = "12-25-2026";

// Every board shares the area name and directory and differs only in address and origin text. The
// parsed address is used without a check, so `address` must be valid.
NetSettings Board(const std::string& address) {
  return NetSettings{"BARTERAMA", *ParseAddress(address), "Board " + address, "msgs"};
}

// Works on its own copy and replaces the path, seen-by lines and attributes, so a message built by
// the door's own code looks as if it had travelled from another board.
StoredMessage AsTossed(StoredMessage m, const std::string& path) {
  m.header.attributes = attribute::kSent;
  m.path = {path};
  m.seen_by = {"1/100 1/101 1/102"};
  return m;
}

// Googletest builds a new fixture for every test, so each starts with an empty board and an empty
// area. Tests put messages in with the Put functions, call Run as often as they need, and compare
// the counts with what Ads and Area read back from disk.
class Import : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(dir_.path() + "/msgs"); }

  // A message as the tosser stores it, under the next number.
  void Put(const std::string& bytes) {
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before an import reads it.
    std::ofstream(dir_.path() + "/msgs/" + std::to_string(next_++) + ".msg", std::ios::binary) << bytes;
  }
  void Put(const StoredMessage& m) { Put(MessageBytes(m)); }
  // An ad posted on `board` with serial `serial`.
  void PutAd(const std::string& board, std::uint32_t serial, const AdRecord& ad, const std::string& path = "") {
    // The default path starts at the posting board: "21:1/100" gives "1/100 1/101". Ads from
    // 21:1/101 pass "1/101" themselves, or that node would stand in the path twice.
    const NetSettings there = Board(board);
    const std::string first = std::to_string(there.address.net) + "/" + std::to_string(there.address.node);
    Put(AsTossed(AdMessage(there, AdKey{there.address, serial}, ad, kNow), path.empty() ? first + " 1/101" : path));
  }
  void PutWithdrawal(const std::string& board, std::uint32_t serial, const std::string& ad_board, std::uint32_t ad_serial,
                     const AdRecord& ad, const std::string& path = "") {
    // `board` and `serial` belong to the withdrawal message itself, `ad_board` and `ad_serial` to
    // the ad it names. Keeping them apart lets a test send a withdrawal for an ad its sender does
    // not own.
    const NetSettings there = Board(board);
    const std::string first = std::to_string(there.address.net) + "/" + std::to_string(there.address.node);
    Put(AsTossed(WithdrawalMessage(there, AdKey{there.address, serial}, AdKey{*ParseAddress(ad_board), ad_serial}, ad, kNow),
                 path.empty() ? first + " 1/101" : path));
  }

  // Notes pile up over all runs of a test, so a check of their number covers every run before it.
  ImportCounts Run(const LocalTime& now = kNow) {
    return ImportArea(door_, here_, now, [this](const std::string& line) { notes_.push_back(line); });
  }
  std::vector<AdRecord> Ads() const { return test::ReadAds(dir_.path()); }
  // Every file of the area and its bytes.
  std::map<std::string, std::string> Area() const {
    // Names and bytes together, so comparing two snapshots finds a file that was added, removed,
    // renamed or rewritten.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir_.path() + "/msgs")) {
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
  }

  // door_ is initialised from dir_, and members are built in the order they are declared, so dir_
  // has to stay first.
  test::TempDir dir_;
  WorkDir door_{dir_.path()};
  NetSettings here_ = Board("21:1/102");
  // Messages start at 2; by custom 1.msg in such an area holds a high-water mark and not a
  // message.
  int next_ = 2;
  std::vector<std::string> notes_;
};

const AdRecord kBike = test::MakeAd("ANN ABLE", "12-20-2026", "Bicycle", {"Red bicycle.", "Call after six."});
const AdRecord kLamp = test::MakeAd("BOB", "12-21-2026", "Lamp", {"A lamp."});

// Six messages, and each lands in one count: one imported, then a duplicate, this board's own,
// another program's, a damaged one and a refused one.
TEST_F(Import, AnAdOfAnotherBoardComesInOnceAndEveryOtherMessageIsCounted) {
  PutAd("21:1/100", 1, kBike);
  PutAd("21:1/100", 1, kBike);  // the same message stored twice
  Put(AsTossed(AdMessage(here_, AdKey{here_.address, 9}, kLamp, kNow), "1/102"));  // this board's own
  // It has a MSGID but no kludge of the door. That makes it an ordinary message to pass over in
  // silence, not a damaged one.
  StoredMessage other;  // another program's
  other.header.from = "Ann";
  other.kludges = {"MSGID: 21:1/100 5"};
  other.text = {"hello"};
  other.origin = " * Origin: x (21:1/100)";
  Put(other);
  // Five bytes cannot even hold the fixed header of a stored message.
  Put(std::string("short"));                                              // damaged
  PutWithdrawal("21:1/101", 7, "21:1/100", 1, kBike);                     // B withdrawing A's ad: refused
  const auto area = Area();

  const ImportCounts counts = Run();
  EXPECT_EQ(counts.Line(),
            "messages 6, imported 1, withdrawn 0, unknown 0, duplicate 1, expired 0, own 1, other 1, damaged 1, refused 1");
  // What is stored is not the record as posted: the user field gets the posting board's address,
  // so the ad cannot be taken for a local caller's.
  const AdRecord shown = NetworkAd(kBike, *ParseAddress("21:1/100"));
  EXPECT_EQ(shown.user, FitField("ANN ABLE@21:1/100", 30));
  EXPECT_EQ(Ads(), std::vector<AdRecord>{shown});
  EXPECT_EQ(notes_.size(), 2u) << "the damaged and the refused message are logged";
  EXPECT_EQ(Area(), area) << "no file of the area changes";

  // A second run reads nothing it has read; a third after the message comes yet again takes nothing.
  EXPECT_EQ(Run().messages, 0);
  // The repeat is stored as 8.msg, above the six already read, so this run does read it. It is the
  // ad's key that gives it away, not its number.
  PutAd("21:1/100", 1, kBike);
  EXPECT_EQ(Run().duplicate, 1);
  EXPECT_EQ(Ads(), std::vector<AdRecord>{shown});
}

TEST_F(Import, AWithdrawalRemovesOnlyTheAdOfItsOwnBoard) {
  // The same ad from two boards: each board's copy is its own.
  PutAd("21:1/100", 1, kBike);
  // Same record and same serial, but a key is address and serial together, so these are two
  // different ads and both come in.
  PutAd("21:1/101", 1, kBike, "1/101");
  ASSERT_EQ(Run().imported, 2);
  // The local ad goes in behind the import's back, without an address in its user field. A
  // withdrawal that matched on category and text alone could remove it instead. The lambda reads
  // the old ads before WriteAds replaces the file.
  test::WriteAds(dir_.path(), [&] {
    auto ads = Ads();
    ads.insert(ads.begin(), kBike);  // a local ad with the same record
    return ads;
  }());

  // Serials 2 to 5 are the withdrawals' own. The first takes the ad out, the second finds it gone,
  // the third names an ad that never came, and the fourth is refused because its sender is not the
  // board in the key.
  PutWithdrawal("21:1/100", 2, "21:1/100", 1, kBike);
  PutWithdrawal("21:1/100", 3, "21:1/100", 1, kBike);  // again
  PutWithdrawal("21:1/100", 4, "21:1/100", 77, kBike); // of an ad never seen here
  PutWithdrawal("21:1/100", 5, "21:1/102", 1, kBike);  // A withdrawing this board's ad
  const ImportCounts counts = Run();
  EXPECT_EQ(counts.withdrawn, 1);
  EXPECT_EQ(counts.duplicate, 1);
  EXPECT_EQ(counts.unknown, 1);
  EXPECT_EQ(counts.refused, 1);
  EXPECT_EQ(Ads(), (std::vector<AdRecord>{kBike, NetworkAd(kBike, *ParseAddress("21:1/101"))}));

  // The ad that comes after its withdrawal, and the withdrawn ad coming again, stay out.
  PutAd("21:1/100", 77, kLamp);
  PutAd("21:1/100", 1, kBike);
  // Ad 77 was withdrawn before it arrived and ad 1 after, and both count as duplicates. So even
  // the withdrawal counted as unknown must be remembered.
  EXPECT_EQ(Run().duplicate, 2);
  EXPECT_EQ(Ads().size(), 2u);
}

TEST_F(Import, AnExpiredAdStaysOutAndTheLedgerForgetsAdsAsTheyExpire) {
  // Dated 35 days before the run, which is past an ad's life; kBike is five days old.
  PutAd("21:1/100", 1, test::MakeAd("OLD", "11-20-2026", "Old"));
  PutAd("21:1/100", 2, kBike);
  const ImportCounts counts = Run();
  EXPECT_EQ(counts.expired, 1);
  EXPECT_EQ(counts.imported, 1);
  // The expired ad gets no entry. It needs none, since its own date keeps it out if it comes
  // again.
  EXPECT_EQ(Ledger::Load(door_).imported.size(), 1u);
  // A month on: the purge drops the ad and the next import the ledger's entry.
  const LocalTime later{2027, 1, 25, 0, 0, 0, 0};
  // The purge changes only the ad file. The ledger entry goes in the import that follows, even
  // though that run finds no new message.
  AdFile(door_).PurgeExpired(DateText(later));
  EXPECT_TRUE(Ads().empty());
  Run(later);
  EXPECT_TRUE(Ledger::Load(door_).imported.empty());
}

TEST_F(Import, ARunCutShortAfterItsAppendNeverAddsTheAdTwice) {
  PutAd("21:1/100", 1, kBike);
  ASSERT_EQ(Run().imported, 1);
  // The run that appended died before its ledger was written.
  fs::remove(dir_.path() + "/" + kLedgerFileName);
  // The high-water mark went with the ledger, so the message is read again. Only the record
  // already in brtr.dat can now show that the ad has been added.
  const ImportCounts again = Run();
  EXPECT_EQ(again.imported, 0);
  EXPECT_EQ(again.duplicate, 1);
  EXPECT_EQ(Ads().size(), 1u);
  // And its withdrawal still finds it.
  PutWithdrawal("21:1/100", 2, "21:1/100", 1, kBike);
  // This works only because the repeated run wrote the ad's key into the new ledger; without that
  // entry the withdrawal would have been unknown.
  EXPECT_EQ(Run().withdrawn, 1);
  EXPECT_TRUE(Ads().empty());
}

TEST_F(Import, ARenumberedAreaIsReadAgainAndAFloodComesInRunByRun) {
  PutAd("21:1/100", 1, kBike);
  PutAd("21:1/100", 2, kLamp);
  ASSERT_EQ(Run().imported, 2);
  // The tosser packs the area: the numbers start again below the mark.
  for (const auto& entry : fs::directory_iterator(dir_.path() + "/msgs")) fs::remove(entry.path());
  // The mark stands at 3, but now 2.msg is the lamp ad and 3.msg an ad of the flood. A test of the
  // number alone would skip both.
  next_ = 2;
  PutAd("21:1/100", 2, kLamp);
  // 300 more than one batch, so a single Run has to go on past the end of a batch and still count
  // and add everything.
  const int flood = static_cast<int>(kImportBatch) + 300;
  for (int i = 0; i < flood; ++i)
    PutAd("21:1/101", 100 + i, test::MakeAd("FLOOD", "12-24-2026", "Ad " + std::to_string(i)), "1/101");
  const ImportCounts counts = Run();
  EXPECT_EQ(counts.messages, flood + 1);
  EXPECT_EQ(counts.duplicate, 1);
  EXPECT_EQ(counts.imported, flood);
  const auto ads = Ads();
  // The two ads of the first run are still in brtr.dat: packing the area removes messages, not
  // ads.
  ASSERT_EQ(ads.size(), static_cast<std::size_t>(flood + 2));
  // The last message by number must be the last ad. Sorted as text, 10.msg would come before 2.msg
  // and the order would be lost.
  EXPECT_EQ(test::Categories({ads.back()}), std::vector<std::string>{"Ad " + std::to_string(flood - 1)}) << "in the area's order";
}

// A missing fixture fails the test by name and gives an empty string, which would otherwise just
// be counted as one more damaged message.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(BARTERAMA_SOURCE_DIR) + "/tests/ftn/fixtures/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(Import, TheDoorsMessagesAsTheTosserStoresThemAndNothingUnsafeReachesTheAdFile) {
  for (const char* name : {"door-ad.msg", "door-ad-controls.msg", "door-withdrawal-forged.msg", "door-ad-forged-key.msg",
                           "door-ad-from-this-board.msg", "door-ad-bad-crc.msg", "door-ad-truncated.msg", "controls.msg"})
    Put(Fixture(name));
  // The fixtures' ads were posted in December 2026.
  const LocalTime day{2026, 12, 22, 9, 0, 0, 0};
  // The eight messages add up as 2 imported, 1 own, 1 other, 2 damaged and 2 refused.
  EXPECT_EQ(Run(day).Line(),
            "messages 8, imported 2, withdrawn 0, unknown 0, duplicate 0, expired 0, own 1, other 1, damaged 2, refused 2");
  const auto ads = Ads();
  ASSERT_EQ(ads.size(), 2u);
  EXPECT_EQ(ads[0].user, FitField("ANN ABLE@21:1/100", 30));
  // Control characters would act on a caller's terminal when the ad is shown. The cast matters
  // where char is signed: byte 0x84 would be -124 there and count as below 32, though it is a
  // valid letter.
  for (const auto& ad : ads)
    for (const char c : ad.Bytes()) EXPECT_FALSE(static_cast<unsigned char>(c) < 32 || c == 127) << ad.Bytes();
  Put(Fixture("door-withdrawal.msg"));
  // `ads` still holds the state before this run, so the check below can tell which of the two ads
  // was left.
  EXPECT_EQ(Run(day).withdrawn, 1);
  ASSERT_EQ(Ads().size(), 1u);
  EXPECT_EQ(Ads()[0], ads[1]) << "the other ad stays";
}

TEST(Ledger, WhatIsSavedLoadsBackAndLinesThatCannotBeReadAreLeftOut) {
  test::TempDir dir;
  const WorkDir work(dir.path());
  Ledger ledger = Ledger::Load(work);
  // A point address and the largest 32-bit serial, the forms most easily lost when keys are
  // written as text and read back.
  const AdKey a{*ParseAddress("21:1/100"), 7}, b{*ParseAddress("2:250/1.3"), 0xffffffff};
  ledger.imported[b] = {0x1234567890abcdefull, "12-20-2026"};
  ledger.withdrawn[a] = "11-01-2026";
  // The directory has a blank in it. Since blanks also separate the fields of a line, the path has
  // to be read as the whole rest of the line.
  ledger.SetHighWater("/var/spool/my area", {41, 0xfeed});
  ledger.Save(work);
  {
    // Bad hex digits, missing fields, words for numbers and an overlong line. None may stop the
    // load or damage the entries before them.
    std::ofstream out(dir.path() + "/" + kLedgerFileName, std::ios::app);
    out << "I 21:1/100 zz 00\nI nonsense\nhigh x y\n" << std::string(10000, 'x') << "\n";
  }
  Ledger back = Ledger::Load(work);
  EXPECT_EQ(back.imported.size(), 1u);
  EXPECT_EQ(back.imported.at(b).digest, 0x1234567890abcdefull);
  EXPECT_EQ(back.withdrawn.at(a), "11-01-2026");
  EXPECT_EQ(back.HighWater("/var/spool/my area").number, 41u);
  EXPECT_EQ(back.HighWater("/var/spool/my area").digest, 0xfeedu);
  // Prune returns whether it dropped anything. On 12-21 the withdrawal is 50 days old and goes,
  // while the import of 12-20 stays.
  EXPECT_TRUE(back.Prune("12-21-2026")) << "the withdrawal of 11-01 has expired";
  EXPECT_TRUE(back.withdrawn.empty());
  EXPECT_EQ(back.imported.size(), 1u);
}

// A file that cannot be opened reads as an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The exports file is a log: E adds an ad, X removes one, and loading replays the lines. In hex,
// serials 500 to 503 are 1f4 to 1f7.
TEST(ExportLedger, EachChangeIsOneLineAndACutLineCostsNoOther) {
  test::TempDir dir;
  const WorkDir work(dir.path());
  const std::string file = dir.path() + "/" + kExportsFileName;
  const AdKey a{*ParseAddress("21:1/102"), 500}, b{*ParseAddress("21:1/102"), 501};
  // The 500 counts only because no file exists yet. The later loads pass 1 and still go on from
  // the serials already spent.
  ExportLedger ledger = ExportLedger::Load(work, 500);
  EXPECT_EQ(ledger.NextSerial(), 500u) << "a new ledger's first serial";
  ledger.Add(work, {a, kBike});
  ledger.Add(work, {b, kLamp});
  const std::string two = ReadText(file);
  // A third change whose line the disk took only in part, then a fourth.
  { std::ofstream(file, std::ios::app) << "E 21:1/102 000001f6 2020"; }
  // The 0x1f7 is the serial of the withdrawal message, which is spent as well and stands last on
  // the X line.
  ledger.Remove(work, a, 0x1f7);
  EXPECT_EQ(ReadText(file).substr(0, two.size()), two) << "appended, never rewritten";
  const std::string added = ReadText(file).substr(two.size());
  // The cut line is first ended with a newline. Otherwise the X line would be glued to it, and
  // both would be lost on the next load.
  EXPECT_EQ(added, "E 21:1/102 000001f6 2020\nX 21:1/102 000001f4 000001f7\n");

  ExportLedger back = ExportLedger::Load(work, 1);
  ASSERT_EQ(back.exported().size(), 1u);
  EXPECT_EQ(back.exported()[0].key, b);
  EXPECT_EQ(back.exported()[0].record, kLamp);
  EXPECT_EQ(back.FindLatest(kLamp), &back.exported()[0]);
  EXPECT_EQ(back.Find(a), nullptr);
  // The highest serial in the file is the withdrawal's 0x1f7, so the next is 0x1f8. Going by the
  // one ad left, 0x1f5, would give out 0x1f6 and 0x1f7 again.
  EXPECT_EQ(back.NextSerial(), 0x1f8u) << "past the withdrawal's serial";

  // Written anew: the ads that stay and the next serial, nothing of what has gone.
  back.Compact(work, "12-21-2026");
  // The serial line takes over from the removed lines: they were the only trace that serials up to
  // 0x1f7 had been used.
  EXPECT_EQ(ReadText(file), "barterama-exports 1\nserial 000001f8\nE 21:1/102 000001f5 " + HexBytes(kLamp.Bytes()) + "\n");
  ExportLedger compact = ExportLedger::Load(work, 1);
  EXPECT_EQ(compact.NextSerial(), 0x1f8u);
  EXPECT_EQ(compact.exported().size(), 1u);
  compact.Compact(work, "01-25-2027");
  EXPECT_TRUE(ExportLedger::Load(work, 1).exported().empty()) << "expired";
  // Even with no ad left the serial must not start over, since other boards may still remember the
  // old keys and would take new ads for duplicates.
  EXPECT_EQ(ExportLedger::Load(work, 1).NextSerial(), 0x1f8u) << "its serial still spent";
}

TEST(ExportLedger, ALineIsNeverAddedThroughASecondNameOfTheFile) {
  test::TempDir dir;
  const WorkDir work(dir.path());
  const std::string file = dir.path() + "/" + kExportsFileName;
  ExportLedger ledger = ExportLedger::Load(work, 1);
  ledger.Add(work, {AdKey{*ParseAddress("21:1/102"), 1}, kBike});
  // Another user of a shared directory makes brtrexp.dat a second name of a file of his.
  const std::string theirs = dir.path() + "/theirs";
  { std::ofstream(theirs) << "barterama-exports 1\n"; }
  // After this both names lead to the same file, so an append through brtrexp.dat would write into
  // the other user's file.
  fs::remove(file);
  fs::create_hard_link(theirs, file);
  // The other file begins with a valid header, so its content gives no reason to refuse; the
  // second name has to be noticed, and before anything is written.
  EXPECT_EQ(test::FailureOf([&] { ledger.Add(work, {AdKey{*ParseAddress("21:1/102"), 2}, kLamp}); }), 70);
  EXPECT_EQ(ReadText(theirs), "barterama-exports 1\n");
}

TEST(ExportLedger, ALedgerOfTheFirstFormatKeepsItsExportsAndSerial) {
  test::TempDir dir;
  const WorkDir work(dir.path());
  // brtrnet.dat as the first ledgers wrote it, the exported part in it.
  const std::string old = "barterama-ledger 1\nserial 0000002c\nhigh 41 000000000000feed /var/spool/area\n"
                          "E 21:1/102 0000002a " + HexBytes(kBike.Bytes()) + "\n"
                          "I 21:1/100 00000007 1234567890abcdef 12-20-2026\nW 21:1/100 00000008 12-20-2026\n";
  { std::ofstream(dir.path() + "/" + kLedgerFileName, std::ios::binary) << old; }
  const AdKey mine{*ParseAddress("21:1/102"), 0x2a};
  // Run before and after the move, since both states must load alike. A failed ASSERT leaves only
  // this lambda, not the test.
  const auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    const ExportLedger exports = ExportLedger::Load(work, 1);
    EXPECT_EQ(exports.NextSerial(), 0x2cu);
    ASSERT_EQ(exports.exported().size(), 1u);
    EXPECT_EQ(exports.exported()[0].key, mine);
    EXPECT_EQ(exports.exported()[0].record, kBike);
    const Ledger ledger = Ledger::Load(work);
    EXPECT_EQ(ledger.imported.size(), 1u);
    EXPECT_EQ(ledger.withdrawn.size(), 1u);
    EXPECT_EQ(ledger.HighWater("/var/spool/area").number, 41u);
  };
  check("read as it is");
  // Loading alone must not convert anything; the new file appears only with a save.
  EXPECT_FALSE(fs::exists(dir.path() + "/" + kExportsFileName));
  // The import's next save moves the exported part to its own file before it leaves brtrnet.dat.
  Ledger::Load(work).Save(work);
  EXPECT_TRUE(fs::exists(dir.path() + "/" + kExportsFileName));
  // Searching with the newline in front finds only lines that start with E. The header is the
  // first line, so no E line can escape this.
  EXPECT_EQ(ReadText(dir.path() + "/" + kLedgerFileName).find("\nE "), std::string::npos);
  check("moved");
}

}  // namespace
}  // namespace brtr::ftn
