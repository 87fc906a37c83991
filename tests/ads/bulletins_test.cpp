// Tests of the plain and ANSI bulletins written at the quit, and of the instructions.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ads/ads.h"
#include "support/ads_records.h"
#include "support/file_conditions.h"
#include "support/visit.h"

namespace brtr::test {
namespace {

const std::string kClear = kClearScreen;
const std::string kSeparator(67, '-');

// Descriptions given with fewer than five lines still take five in the bulletins, blank ones
// included, so each of these ads accounts for the same number of lines.
const std::vector<AdRecord> kTwoAds = {
    MakeAd("JOHN SMITH", "06-01-1994", "Bicycle for sale", {"Red, three gears.", "", "Call after six."}),
    MakeAd("ANN OTHER", "06-15-1994", "Wanted: a typewriter", {"Any make"}),
};

// Fields go in at their full stored width, trailing blanks included, with nothing trimmed.
std::string PlainBulletin(const std::vector<AdRecord>& ads) {
  std::string file;
  for (const auto& ad : ads) {
    file += "USER: " + ad.user + "\r\n" + "DATE: " + ad.date + "\r\n" + "CATEGORY: " + ad.category + "\r\n";
    for (const auto& line : ad.lines) file += line + "\r\n";
    file += kSeparator + "\r\n";
  }
  return file;
}

// The same layout with a clear on a line of its own ahead of each ad, which makes ten lines an ad
// against nine in the plain file. Each text line has its own colour code, and no reset follows at
// the end.
std::string AnsiBulletin(const std::vector<AdRecord>& ads) {
  std::string file;
  for (const auto& ad : ads) {
    file += "\x1b[2J\r\n";
    file += "\x1b[1;31mUSER: \x1b[1;37m" + ad.user + "\r\n";
    file += "\x1b[1;32mDATE: \x1b[1;36m" + ad.date + "\r\n";
    file += "\x1b[1;31mCATEGORY: \x1b[1;37m" + ad.category + "\r\n";
    for (const auto& line : ad.lines) file += "\x1b[1;33m" + line + "\r\n";
    file += "\x1b[1;32m" + kSeparator + "\r\n";
  }
  return file;
}

int LineEnds(const std::string& text) {
  int n = 0;
  // Each search resumes two characters on, past the pair just found, so no pair is counted twice.
  for (auto p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", p + 2)) ++n;
  return n;
}

// Makes a whole visit around the one call, so the start from the argument and the ending of the
// visit, failures included, take place as well and can be checked by the tests.
VisitEnd QuitFromTheMenu(Visit& v, const std::string& argument) {
  return v.Run(argument, [](Door& d) {
    Ads ads(d);
    ads.WriteBulletins();
  });
}

// Names in the visit's directory: the bulletins leave no work file behind.
std::vector<std::string> Files(const Visit& v) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(v.dir_.path()))
    names.push_back(entry.path().filename().string());
  // A directory iterator promises no order, so the names are sorted before they are compared with
  // a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteBulletins, WritesEveryAdInBothFilesWhileTheCallerWatchesABlankScreenThenHandsBack) {
  struct Case {
    std::vector<AdRecord> ads;
    int plain_lines, ansi_lines;
  };
  // An ad takes nine plain lines: three headings, five description lines and the separator. Two
  // ads give 18, or 20 with the clear line that each has in the ANSI file. With no ads both files
  // are written empty.
  const Case cases[] = {{{}, 0, 0}, {kTwoAds, 18, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ads.size());
    Visit v;
    v.SetUpRemote();
    WriteAds(v, c.ads);
    // Were the file overwritten without being cut to its new length, some of these characters
    // would remain at its end and the comparison would fail.
    v.WriteFile("bull.txt", std::string(3000, 'x'));  // the last quit's, longer than the new one
    EXPECT_EQ(QuitFromTheMenu(v, "door.cfg"), VisitEnd::kHandedBack);

    const std::string plain = v.ReadFile("bull.txt"), ansi = v.ReadFile("bull.ans");
    EXPECT_EQ(plain, PlainBulletin(c.ads));
    EXPECT_EQ(ansi, AnsiBulletin(c.ads));
    EXPECT_EQ(LineEnds(plain), c.plain_lines);
    EXPECT_EQ(LineEnds(ansi), c.ansi_lines);
    // The caller gets one clear with two line ends at the start and then a bare clear for each ad:
    // three clears for two ads, and none of the ads' text.
    std::string screens = kClear + "\r\n\r\n";
    for (std::size_t i = 0; i < c.ads.size(); ++i) screens += kClear;
    EXPECT_EQ(v.Received(), screens + kHandBack);
    EXPECT_EQ(ReadAds(v), c.ads) << "the ads stay as they were";
    EXPECT_EQ(Files(v), (std::vector<std::string>{"DOOR.SYS", "brtr.dat", "bull.ans", "bull.txt", "door.cfg"}));
  }
}

// A caller who hangs up while the bulletins are made gets them written whole all the same;
// the sysop is then told of the lost carrier, not of a hand-back.
TEST(WriteBulletins, AHangUpMeanwhileLeavesTheBulletinsWholeThenIsACarrierDrop) {
  for (const int update : {1, 2, 3}) {
    SCOPED_TRACE(testing::Message() << "carrier lost at the sysop's screen's drawing " << update);
    Visit v;
    v.SetUpRemote();
    WriteAds(v, kTwoAds);
    v.WriteFile("bull.txt", std::string(3000, 'x'));
    EXPECT_EQ(v.Run("door.cfg", [&](Door& d) {
      // Counting starts inside the visit, just before the bulletins, so drawings made while the
      // door was starting are not counted.
      int updates = 0;
      v.host.display.on_update = [&] {
        if (++updates == update) v.caller().carrier = false;
      };
      Ads ads(d);
      ads.WriteBulletins();
    }), VisitEnd::kCarrierLost);
    EXPECT_EQ(v.ReadFile("bull.txt"), PlainBulletin(kTwoAds));
    EXPECT_EQ(v.ReadFile("bull.ans"), AnsiBulletin(kTwoAds));
    // The text has 39 characters, and 20 blanks ahead of it centre it on an 80-column row.
    EXPECT_EQ(v.Row(5), std::string(20, ' ') + "Carrier Dropped - Returning to Test BBS");
    for (int row = 1; row <= 23; ++row) EXPECT_EQ(v.Row(row).find("Returning to BBS"), std::string::npos) << row;
  }
}

// What this process has read so far, as the kernel counts it: bytes, and read system calls.
struct ProcessReads {
  // The value -1 means that the kernel gave no figure, which lets the test skip itself instead of
  // comparing nonsense.
  long long bytes = -1;
  long long calls = -1;
};

ProcessReads ReadsSoFar() {
  ProcessReads reads;
  std::ifstream io("/proc/self/io");
  std::string name;
  long long value = 0;
  // Each line of the file is a name with its colon and then a number, so the two extractions stay
  // in step until the end. The rchar figure counts bytes handed over by read calls even when they
  // come from the page cache, so a cached ad file is counted too.
  while (io >> name >> value) {
    if (name == "rchar:") reads.bytes = value;
    if (name == "syscr:") reads.calls = value;
  }
  return reads;
}

TEST(WriteBulletins, TheAdFileIsReadOnceInRunsOfRecordsNotAdByAd) {
  Visit v;
  v.SetUpRemote();
  // Three full runs and a part of a fourth, so the short last run is covered as well.
  const auto ads = MakeAds(3 * AdFile::kRunRecords + 10, "ANN", kFakeToday);
  WriteAds(v, ads);
  const auto file_size = static_cast<long long>(ads.size() * AdRecord::kSize);
  const ProcessReads before = ReadsSoFar();
  if (before.bytes < 0 || before.calls < 0) GTEST_SKIP() << "the kernel counts no reads here (/proc/self/io)";
  EXPECT_EQ(QuitFromTheMenu(v, "door.cfg"), VisitEnd::kHandedBack);
  const ProcessReads after = ReadsSoFar();
  // Besides the ad file the visit reads its configuration and drop file, a few hundred bytes.
  EXPECT_GE(after.bytes - before.bytes, file_size);
  // The allowance covers the small files and the reading of the counters themselves. A second pass
  // over the ad file would add file_size again.
  EXPECT_LT(after.bytes - before.bytes, file_size + 16 * 1024) << "the ad file was read more than once";
  // One call a run needs about four for the ads, while one call an ad would need as many as there
  // are ads.
  EXPECT_LT(after.calls - before.calls, 50) << "the ad file was read ad by ad";
  // Compared inside EXPECT_TRUE so that a failure does not print two very long texts.
  EXPECT_TRUE(v.ReadFile("bull.txt") == PlainBulletin(ads));
  EXPECT_TRUE(v.ReadFile("bull.ans") == AnsiBulletin(ads));
  EXPECT_EQ(CountOf(v.Received(), kClear), static_cast<int>(ads.size()) + 1);
}

// Enough ads that each bulletin goes out in more than one piece.
std::vector<AdRecord> AdsPastOnePiece() {
  // An ad takes over 500 bytes even in the plain file: five description lines of 81 bytes, a
  // 69-byte separator and three headings. Dividing by 500 therefore gives enough ads to pass one
  // piece, and ten more put the size clearly beyond it.
  const int count = static_cast<int>(RewrittenFile::kPieceBytes / 500) + 10;
  return MakeAds(count, "ANN", kFakeToday);
}

// Both configured paths may lead to one file: it ends as the ANSI bulletin, whole, as when
// the plain one was written first and the ANSI one over it.
TEST(WriteBulletins, TwoPathsToOneFileLeaveTheAnsiBulletinThereWhole) {
  Visit v;
  v.SetUpRemote();
  const auto ads = AdsPastOnePiece();
  WriteAds(v, ads);
  v.WriteFile("bull.txt", "the last quit's");
  // A relative target is resolved from the link's own folder, so bull.ans leads to the bull.txt
  // beside it.
  ASSERT_EQ(::symlink("bull.txt", v.Path("bull.ans").c_str()), 0);
  EXPECT_EQ(QuitFromTheMenu(v, "door.cfg"), VisitEnd::kHandedBack);
  // With more than one piece for each bulletin, writing them by turns would leave plain pieces
  // among the ANSI ones. Equality with the ANSI text rules that out.
  EXPECT_TRUE(v.ReadFile("bull.txt") == AnsiBulletin(ads)) << v.ReadFile("bull.txt").size() << " bytes";
}

// A disk that fills up once the bulletins have begun to go out leaves them empty, never
// torn, and the failure goes to the trap.
TEST(WriteBulletins, ADiskThatFillsUpMidwayLeavesBothBulletinsEmptyNotTorn) {
  Visit v;
  v.SetUpRemote();
  const auto ads = AdsPastOnePiece();
  WriteAds(v, ads);
  v.WriteFile("bull.txt", "the last quit's plain bulletin");
  v.WriteFile("bull.ans", "the last quit's ANSI bulletin");
  // Declared outside the block so that the limit is lifted again before the results are read and
  // checked.
  VisitEnd end{};
  {
    // Each bulletin's first piece fits; the plain one's rest does not.
    const FileSizeLimit full_disk(RewrittenFile::kPieceBytes + 100000);
    end = QuitFromTheMenu(v, "door.cfg");
  }
  EXPECT_EQ(end, VisitEnd::kFailure);
  EXPECT_NE(v.ReadFile("door.ERR").find("ERROR 61 at line 9"), std::string::npos);
  // The old texts are gone too, because the failure came after writing had begun. A path that
  // cannot be opened at all leaves the old bulletins as they were.
  EXPECT_EQ(v.ReadFile("bull.txt"), "");
  EXPECT_EQ(v.ReadFile("bull.ans"), "");
}

TEST(WriteBulletins, ABlankDescriptionLineIsWrittenAsSeventyNineBlanks) {
  Visit v;
  v.SetUpRemote();
  WriteAds(v, {kTwoAds[0]});
  EXPECT_EQ(QuitFromTheMenu(v, "door.cfg"), VisitEnd::kHandedBack);
  const std::string blanks(79, ' ');
  // The first line has 17 characters and is filled with 62 blanks to 79. The search runs on to the
  // start of the third line, so the blank line between must be exactly 79 wide.
  EXPECT_NE(v.ReadFile("bull.txt").find("Red, three gears." + std::string(62, ' ') + "\r\n" + blanks + "\r\nCall"),
            std::string::npos);
  EXPECT_NE(v.ReadFile("bull.ans").find("\r\n\x1b[1;33m" + blanks + "\r\n\x1b[1;33mCall"), std::string::npos);
}

TEST(WriteBulletins, ALocalStartWritesBrtrFilesAndAConfiguredOneItsConfiguredPaths) {
  struct Case {
    std::string name;
    std::string argument;
    std::string door_sys_port;  // "" for no configuration at all
    std::string plain, ansi;    // where the bulletins go, in the visit's directory
  };
  // What decides is the argument, not whether the caller is local: COM0: in DOOR.SYS is a local
  // caller too, yet the configured paths are used. LOCAL is recognised in either case.
  const Case cases[] = {
      {"LOCAL", "LOCAL", "", "BRTR.BBS", "BRTR.SCR"},
      {"local in small letters", "local", "", "BRTR.BBS", "BRTR.SCR"},
      {"remote caller", "door.cfg", "COM1:", "bulletins/ads.bbs", "bulletins/ads.ans"},
      {"local caller from DOOR.SYS", "door.cfg", "COM0:", "bulletins/ads.bbs", "bulletins/ads.ans"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Visit v;
    // Made in each case, so that when no bulletin turns up there it is because none was written
    // and not because the folder was missing.
    std::filesystem::create_directory(v.Path("bulletins"));
    if (!c.door_sys_port.empty()) {
      v.WriteFile("door.cfg", ConfigText("Test BBS", v.Path("DOOR.SYS"), "DOOR.SYS", "19200",
                                         v.Path("bulletins/ads.bbs"), v.Path("bulletins/ads.ans")));
      v.WriteFile("DOOR.SYS", DoorSysText({{1, c.door_sys_port}, {2, "2400"}, {10, "John Smith"}, {19, "45"},
                                           {20, "GR"}}));
    }
    WriteAds(v, kTwoAds);
    EXPECT_EQ(QuitFromTheMenu(v, c.argument), VisitEnd::kHandedBack);
    EXPECT_EQ(v.ReadFile(c.plain), PlainBulletin(kTwoAds));
    EXPECT_EQ(v.ReadFile(c.ansi), AnsiBulletin(kTwoAds));
    for (const std::string other : {"BRTR.BBS", "BRTR.SCR", "bulletins/ads.bbs", "bulletins/ads.ans"}) {
      if (other != c.plain && other != c.ansi) {
        EXPECT_FALSE(v.FileExists(other)) << other;
      }
    }
  }
}

TEST(WriteBulletins, ABulletinPathThatCannotBeWrittenGoesToTheFailureTrap) {
  struct Case {
    std::string plain, ansi;
    int number;
    std::string message;
    bool plain_created;  // opened, and so created, before the ANSI path failed
  };
  // The plain path is opened first. A bad plain path therefore leaves no file at all, while a bad
  // ANSI path leaves a bull.txt that was just created.
  const Case cases[] = {
      {"missing/bull.txt", "bull.ans", 53, "File not found", false},
      {"bull.txt", "missing/bull.ans", 53, "File not found", true},
      {"door.cfg/bull.txt", "bull.ans", 76, "", false},  // a file where a directory should be
      {"", "bull.ans", 64, "Bad file name specified", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain + " / " + c.ansi);
    Visit v;
    v.WriteFile("door.cfg", ConfigText("Test BBS", v.Path("DOOR.SYS"), "DOOR.SYS", "19200", c.plain, c.ansi));
    v.WriteFile("DOOR.SYS", RemoteDoorSys("Ann", "30", "NG"));
    WriteAds(v, kTwoAds);
    EXPECT_EQ(QuitFromTheMenu(v, "door.cfg"), VisitEnd::kFailure);
    EXPECT_EQ(v.ReadFile("door.ERR"),
              "The Barterama Door ERROR " + std::to_string(c.number) + " at line 9 on 06-15-1994 at 14:03:27\r\n");
    // Number 76 has no message text, so the report shrinks to a bare line end.
    const std::string report = c.message.empty() ? "\r\n" : c.message + "\r\n\r\n";
    // There is no clear in front, since this drop file has NG where the next test has GR and
    // expects one.
    EXPECT_EQ(v.Received(), "\r\n\r\n" + report + "Closing The Barterama Door\r\nNow Returning to BBS\r\n");
    EXPECT_EQ(v.FileExists("bull.txt"), c.plain_created);
    EXPECT_FALSE(v.FileExists("bull.ans"));
  }
}

TEST(WriteBulletins, APathThatCannotBeWrittenFailsBeforeTheAdsAreShownAndChangesNoBulletin) {
  struct Case {
    std::string plain, ansi;
    std::string message;
  };
  // In the first and third cases the plain path is good and the ANSI one fails, so the plain file
  // must be opened without being emptied until both paths have proved usable.
  const Case cases[] = {
      {"bull.txt", "missing/bull.ans", "File not found"},
      {"missing/bull.txt", "bull.ans", "File not found"},
      {"bull.txt", "", "Bad file name specified"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain + " / " + c.ansi);
    Visit v;
    v.WriteFile("door.cfg", ConfigText("Test BBS", v.Path("DOOR.SYS"), "DOOR.SYS", "19200", c.plain, c.ansi));
    v.WriteFile("DOOR.SYS", RemoteDoorSys("Ann", "30", "GR"));
    WriteAds(v, kTwoAds);
    v.WriteFile("bull.txt", "the last quit's plain bulletin");
    v.WriteFile("bull.ans", "the last quit's ANSI bulletin");
    EXPECT_EQ(QuitFromTheMenu(v, "door.cfg"), VisitEnd::kFailure);
    // The one clear belongs to the start of the bulletins. Another would mean that an ad had been
    // reached before the path failed.
    EXPECT_EQ(v.Received(), kClear + "\r\n\r\n" + c.message + "\r\n\r\n" + kHandBack) << "no clear for an ad";
    EXPECT_EQ(v.ReadFile("bull.txt"), "the last quit's plain bulletin");
    EXPECT_EQ(v.ReadFile("bull.ans"), "the last quit's ANSI bulletin");
  }
}

TEST(WriteBulletins, TheBbssOwnFilesChangeThroughTheirLinksAndKeepTheirMode) {
  Visit v;
  v.SetUpRemote();
  WriteAds(v, kTwoAds);
  // The BBS shows its own text files; the door's bulletin paths lead to them.
  std::filesystem::create_directory(v.Path("text"));
  v.WriteFile("text/ads.txt", std::string(3000, 'o'));
  v.WriteFile("text/ads.ans", std::string(3000, 'o'));
  ASSERT_EQ(::chmod(v.Path("text/ads.txt").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(v.Path("text/ads.ans").c_str(), 0644), 0);
  // Replacing bull.txt by a new file of that name would destroy this link and leave the BBS's own
  // file with its old text, so the writing has to go through the link.
  ASSERT_EQ(::symlink("text/ads.txt", v.Path("bull.txt").c_str()), 0);
  // A link to the folder, then to the file in it.
  ASSERT_EQ(::symlink("text", v.Path("texts").c_str()), 0);
  ASSERT_EQ(::symlink("texts/ads.ans", v.Path("bull.ans").c_str()), 0);
  // Under this mask a newly created file could have mode 0600 at most. Finding 0644 afterwards
  // shows that the existing files were written in place.
  const ScopedUmask umask(077);
  EXPECT_EQ(QuitFromTheMenu(v, "door.cfg"), VisitEnd::kHandedBack);
  EXPECT_EQ(v.ReadFile("text/ads.txt"), PlainBulletin(kTwoAds));
  EXPECT_EQ(v.ReadFile("text/ads.ans"), AnsiBulletin(kTwoAds));
  EXPECT_TRUE(std::filesystem::is_symlink(v.Path("bull.txt")));
  EXPECT_TRUE(std::filesystem::is_symlink(v.Path("bull.ans")));
  EXPECT_EQ(OwnershipOf(v.Path("text/ads.txt")).mode, 0644u);
  EXPECT_EQ(OwnershipOf(v.Path("text/ads.ans")).mode, 0644u);
}

TEST(WriteBulletins, ANewBulletinTakesItsModeFromTheUmask) {
  Visit v;
  v.SetUpRemote();
  WriteAds(v, kTwoAds);
  // New files are asked for with 0666, and the mask 002 takes away write permission for others,
  // which gives 0664.
  const ScopedUmask umask(002);
  EXPECT_EQ(QuitFromTheMenu(v, "door.cfg"), VisitEnd::kHandedBack);
  EXPECT_EQ(OwnershipOf(v.Path("bull.txt")).mode, 0664u);
  EXPECT_EQ(OwnershipOf(v.Path("bull.ans")).mode, 0664u);
}

TEST(WriteBulletins, AWritableBulletinInAFolderTheDoorMayNotCreateFilesIn) {
  Visit v;
  std::filesystem::create_directory(v.Path("text"));
  v.WriteFile("door.cfg", ConfigText("Test BBS", v.Path("DOOR.SYS"), "DOOR.SYS", "19200", "text/ads.txt",
                                     "text/ads.ans"));
  v.WriteFile("DOOR.SYS", RemoteDoorSys());
  WriteAds(v, kTwoAds);
  for (const char* name : {"text/ads.txt", "text/ads.ans", "brtr.dat"}) {
    // The ad file exists already and must keep its ads, so only the two bulletins are created
    // here. All three then get a mode that lets another user read and write them.
    if (!v.FileExists(name)) v.WriteFile(name, "old");
    ASSERT_EQ(::chmod(v.Path(name).c_str(), 0666), 0);
  }
  // Nobody but root can create or rename files in this folder now, not even its owner. A bulletin
  // written to a work file beside the old one and renamed over it would fail here.
  ASSERT_EQ(::chmod(v.Path("text").c_str(), 0555), 0);
  ASSERT_EQ(::chmod(v.dir_.path().c_str(), 0755), 0);
  const auto quit = [&] { return static_cast<int>(QuitFromTheMenu(v, "door.cfg")); };
  // Root may create files in any folder: the door runs as another user then.
  const int end = CanBecomeOtherUsers() ? RunAsUser(kUserB, kSharedGroup, {kSharedGroup}, quit) : quit();
  EXPECT_EQ(end, static_cast<int>(VisitEnd::kHandedBack));
  EXPECT_EQ(v.ReadFile("text/ads.txt"), PlainBulletin(kTwoAds));
  EXPECT_EQ(v.ReadFile("text/ads.ans"), AnsiBulletin(kTwoAds));
  // Files can be removed only from a folder with write permission, so it is given back for the
  // clearing away of the test's directory.
  ASSERT_EQ(::chmod(v.Path("text").c_str(), 0755), 0);
}

TEST(WriteBulletins, ABulletinPathThatIsADeviceStaysADevice) {
  Visit v;
  // A sysop who wants no plain bulletin points it at /dev/null.
  ASSERT_EQ(::symlink("/dev/null", v.Path("none").c_str()), 0);
  std::string ansi = "bull.ans";
  // Major 1, minor 3 is the null device on Linux. With a node of the test's own, a door that
  // replaced the path by a regular file would be caught without harm to the real /dev/null.
  if (::mknod(v.Path("null-device").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
    ansi = "null-device";
  } else {
    std::cout << "Note: no device node of the test's own (mknod needs root)\n";
  }
  v.WriteFile("door.cfg", ConfigText("Test BBS", v.Path("DOOR.SYS"), "DOOR.SYS", "19200", "none", ansi));
  v.WriteFile("DOOR.SYS", RemoteDoorSys());
  WriteAds(v, kTwoAds);
  EXPECT_EQ(QuitFromTheMenu(v, "door.cfg"), VisitEnd::kHandedBack);
  EXPECT_TRUE(std::filesystem::is_symlink(v.Path("none")));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  // What is written to the device vanishes, so only its type can be checked. The ordinary file
  // used without root has its contents compared instead.
  if (ansi == "null-device") {
    EXPECT_TRUE(std::filesystem::is_character_file(v.Path(ansi)));
  } else {
    EXPECT_EQ(v.ReadFile(ansi), AnsiBulletin(kTwoAds));
  }
}

TEST(ShowInstructions, ShowsTheExplanationThenPausesThenTheMenuComes) {
  Visit v;
  v.SetUpRemote();
  Screen screen;
  std::string received;
  v.caller().Type("\ri\r");
  // Copies the screen and the bytes while the pause waits, and only then types the Enter that
  // leaves it and the Q that ends the visit.
  v.host.After(0, [&] {
    screen = v.screen();
    received = v.Received();
    v.caller().Type("\rQ\r");
  });
  EXPECT_EQ(v.Run("door.cfg", [](Door& d) {
    Ads ads(d);
    ads.Run();
  }), VisitEnd::kHandedBack);

  struct Row {
    std::string text;
    int color;         // 0 for a blank row
    std::string code;  // the colour code the caller gets ahead of the text
  };
  const Row rows[] = {
      {"", 0, ""},
      {"                        << The Barterama Version 1.52 >>", 14, Y},
      {"", 0, ""},
      {"", 0, ""},
      {"     The Barterama is an electronic classified ads section without the", 11, C},
      {"  classifications. It is a door for you to post what you are trying to", 11, C},
      {"  sell, what you want to buy, or what others want to buy or sell.", 11, C},
      {"", 0, ""},
      {"          Ads consist of a topic which can be 70 characters in length and 5", 10, G},
      {"  description lines that consist of 79 characters each. NOTE: Lines do NOT", 10, G},
      {"  WORDWRAP!!!! You must hit a <C/R> after each line.", 10, G},
      {"", 0, ""},
      {"     Once posted, an ad stays up for 30 days or until the posting user", 14, Y},
      {"  decides to remove it, whichever comes first. A User cannot remove an ad if", 14, Y},
      {"  he or she did not post it.", 14, Y},
      {"", 0, ""},
  };
  std::string expected = kClear;
  for (int row = 1; row <= 16; ++row) {
    SCOPED_TRACE(row);
    const Row& r = rows[row - 1];
    std::string text = screen.RowText(row);
    text.erase(text.find_last_not_of(' ') + 1);
    EXPECT_EQ(text, r.text);
    for (int col = 1; col <= static_cast<int>(r.text.size()); ++col) {
      // A blank shows no text colour, so the cells behind blanks are not checked. The colour codes
      // themselves are compared byte by byte further down.
      if (r.text[col - 1] != ' ') {
        EXPECT_EQ(screen.At(row, col).attr, Attr(r.color, 0)) << col;
      }
    }
    expected += r.code + r.text + "\r\n";
  }
  // The 16 rows above put the pause on row 17. Its text is 23 blanks and 33 characters, 56 in all,
  // and the line end after it leaves the cursor on row 18.
  EXPECT_EQ(screen.RowText(17).substr(0, 56), "                       --> Press [ENTER] to continue <--");
  expected += Y + "                       --> Press " + W + "[" + R + "ENTER" + W + "]" + Y + " to continue <--\r\n";
  ASSERT_GE(received.size(), expected.size());
  EXPECT_EQ(received.substr(received.size() - expected.size()), expected);
  EXPECT_EQ(screen.Row(), 18) << "waiting at the pause";

  // Received keeps growing, so cutting off the length copied at the pause leaves just what was
  // sent after the Enter.
  const std::string after_pause = v.Received().substr(received.size());
  const std::string menu_top = kClear + "\r\n\r\n\r\n\r\n\r\n" + G + std::string(23, ' ') + "\xDA\xC4\xC4";
  EXPECT_EQ(after_pause.substr(0, 2 + menu_top.size()), "\r\n" + menu_top) << "Enter, then the menu";
}

}  // namespace
}  // namespace brtr::test
