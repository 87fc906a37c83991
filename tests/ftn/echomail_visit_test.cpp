// Whole visits on a board with brtrnet.cfg: the caller sees what a board without it shows, a
// saved ad appears in the area as a message and its removal as a withdrawal; broken settings
// never cost an ad; another board's ad is never a caller's to remove. And an export cut short
// at each step leaves the ad and its message both or neither.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ads/ads.h"
#include "ftn/ad_message.h"
#include "ftn/echomail.h"
#include "ftn/export_ledger.h"
#include "ftn/import.h"
#include "ftn/ledger.h"
#include "support/ads_records.h"
#include "support/file_conditions.h"
#include "support/visit.h"
#include "terminal/text.h"

namespace brtr::test {
namespace {

namespace fs = std::filesystem;
using ftn::MessageKind;

// Settings of board 21:1/102, the board under test. Messages is relative to the visit's own
// directory, so a test must create msgs there before a visit can export anything.
const std::string kSettings = "Area BARTERAMA\nAddress 21:1/102\nOrigin Test BBS\nMessages msgs\n";

// A remote caller's whole visit, the network wired as main wires it; the sysop's notes kept.
VisitEnd NetVisit(Visit& v, const std::vector<std::string>& answers, std::vector<std::string>* notes = nullptr,
                  const std::string& name = "John Smith") {
  // All keys are queued before the door starts: Enter for the title screen, the answers, then Q to
  // leave the menu. Answers must therefore end back at the menu, or the Q lands in some other
  // prompt.
  v.SetUpRemote(RemoteDoorSys(name));
  v.caller().Type("\r" + Answers(answers) + "Q\r");
  // Set before Run so that notes made while the network is being set up are caught too. With a
  // null `notes` they are dropped.
  v.door->NoteForSysop = [notes](const std::string& line, int) {
    if (notes) notes->push_back(line);
  };
  // Ads gets a bare pointer, so `network` has to stay in scope until ads.Run() returns. When
  // NetworkOf gives nothing, the ads run with no network at all.
  return v.Run("door.cfg", [](Door& d) {
    Ads ads(d);
    const auto network = ftn::NetworkOf(d);
    if (network) ads.UseNetwork(network.get());
    ads.Run();
  });
}

// The area's files by name.
std::map<std::string, std::string> AreaFiles(const Visit& v) {
  // A missing directory gives the same empty map as an empty one, which lets the test without an
  // area directory use the same check. No name is filtered out, so a leftover temporary file would
  // show in the count.
  std::map<std::string, std::string> files;
  if (!fs::exists(v.Path("msgs"))) return files;
  for (const auto& entry : fs::directory_iterator(v.Path("msgs"))) files[entry.path().filename().string()] = v.ReadFile("msgs/" + entry.path().filename().string());
  return files;
}

// Binary mode, because a stored message has a binary header and its bytes must reach the parser
// unchanged.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A message that cannot be parsed fails the test but does not stop it; the caller then goes on
// with an empty message.
ftn::StoredMessage Read(const std::string& bytes) {
  const auto m = ftn::ReadStoredMessage(bytes);
  EXPECT_TRUE(m);
  return m ? *m : ftn::StoredMessage{};
}

// The first five answers post an ad: menu choice, category, one text line, the end mark, and the
// yes that saves it. The rest remove it: menu choice, an empty Enter for the pause, ad number 1,
// and the yes.
const std::vector<std::string> kPostAndRemove = {"A", "Bicycle", "Red, three gears.", "-DONE", "Y", "R", "", "1", "Y"};

// The same visit runs on a board without settings and on one with them. The plain board's output
// and backup file are the reference, so the network may add messages but change nothing the caller
// or the local files show.
TEST(EchomailVisit, APostAndItsRemovalGoOutAsMessagesAndTheCallerSeesTheSameBytes) {
  Visit plain;
  ASSERT_EQ(NetVisit(plain, kPostAndRemove), VisitEnd::kHandedBack);

  Visit v;
  v.WriteFile("brtrnet.cfg", kSettings);
  fs::create_directory(v.Path("msgs"));
  std::vector<std::string> notes;
  ASSERT_EQ(NetVisit(v, kPostAndRemove, &notes), VisitEnd::kHandedBack);
  EXPECT_EQ(v.Received(), plain.Received());
  EXPECT_TRUE(notes.empty()) << notes.front();
  EXPECT_TRUE(ReadAds(v).empty());
  EXPECT_EQ(v.ReadFile("brtrbak.dat"), plain.ReadFile("brtrbak.dat"));

  // The count covers every file in msgs. Numbering in an empty area starts at 2, so the ad is
  // 2.msg and its withdrawal 3.msg.
  const auto files = AreaFiles(v);
  ASSERT_EQ(files.size(), 2u) << "the ad and its withdrawal, no temporary left";
  const ftn::StoredMessage ad = Read(files.at("2.msg"));
  EXPECT_EQ(ad.header.from, "JOHN SMITH");
  EXPECT_EQ(ad.header.to, "All");
  EXPECT_EQ(ad.header.subject, "Bicycle");
  EXPECT_EQ(ad.header.date_time, "15 Jun 94  14:03:27");
  EXPECT_EQ(ad.text, std::vector<std::string>{"Red, three gears."});
  EXPECT_EQ(ad.origin, " * Origin: Test BBS (21:1/102)");
  // The kludge carries the whole fixed-width record besides the readable text, so another board
  // can store the ad exactly as it was posted here.
  const auto kludge = ftn::DecodeDoorKludge(ad.kludges);
  EXPECT_EQ(kludge.kind, ftn::KludgeKind::kAd);
  EXPECT_EQ(kludge.record, MakeAd("JOHN SMITH", kFakeToday, "Bicycle", {"Red, three gears."}));
  // The MSGID is the first kludge, and its text is the ad's key. A later withdrawal names the ad
  // by this key.
  EXPECT_EQ(ad.kludges[0], "MSGID: " + kludge.key.Text());

  const ftn::StoredMessage withdrawal = Read(files.at("3.msg"));
  const auto named = ftn::DecodeDoorKludge(withdrawal.kludges);
  EXPECT_EQ(named.kind, ftn::KludgeKind::kWithdrawal);
  EXPECT_EQ(named.key, kludge.key) << "the withdrawal names the ad's key";
  EXPECT_EQ(named.date, kFakeToday);
  EXPECT_NE(withdrawal.kludges[0], ad.kludges[0]) << "a MSGID of its own";
  // The removal must also take the ad out of the export ledger, or a later change could withdraw
  // it a second time. The 1 is the first serial for a ledger that does not exist yet and has no
  // bearing on this check.
  EXPECT_TRUE(ftn::ExportLedger::Load(WorkDir(v.Path(".")), 1).exported().empty()) << "nothing left to withdraw";
}

TEST(EchomailVisit, ABoardWithoutSettingsWritesNoFileOfTheNetwork) {
  Visit v;
  // The directory is there on purpose: an empty area then shows that the missing settings kept the
  // network off, not a missing place to write to.
  fs::create_directory(v.Path("msgs"));
  ASSERT_EQ(NetVisit(v, kPostAndRemove), VisitEnd::kHandedBack);
  EXPECT_TRUE(AreaFiles(v).empty());
  EXPECT_FALSE(v.FileExists(ftn::kLedgerFileName));
}

TEST(EchomailVisit, BrokenSettingsKeepEveryAdOnTheBoardAndSaySoEachTime) {
  // A bad address is already known when the settings are read, before any post. A missing
  // directory shows only when a post tries to reach it, which is why its count is one lower.
  const struct {
    const char* what;
    std::string settings;
    bool area;  // whether the area directory exists
    std::string note;
    std::size_t times;
  } cases[] = {
      {"a bad address", "Area BARTERAMA\nAddress 21:1\nOrigin x\nMessages msgs\n", true,
       "network: brtrnet.cfg line 2: Address \"21:1\" is not zone:net/node[.point]; ads are kept on this board only", 3},
      {"no area directory", kSettings, false,
       "network: the area's messages cannot be reached: ERROR 53 (File not found): msgs: No such file or directory; ads are "
       "kept on this board only", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Visit v;
    v.WriteFile("brtrnet.cfg", c.settings);
    if (c.area) fs::create_directory(v.Path("msgs"));
    std::vector<std::string> notes;
    ASSERT_EQ(NetVisit(v, {"A", "Bicycle", "Red.", "-DONE", "Y", "A", "Lamp", "-", "-DONE", "Y"}, &notes),
              VisitEnd::kHandedBack);
    // Both ads are in brtr.dat in the order they were posted: a network that cannot work must not
    // turn a local save into a failure.
    EXPECT_EQ(Categories(ReadAds(v)), (std::vector<std::string>{"Bicycle", "Lamp"}));
    EXPECT_TRUE(AreaFiles(v).empty());
    // Said at the start of the visit (settings that are wrong) and at each of the two posts.
    EXPECT_EQ(notes, std::vector<std::string>(c.times, c.note));
  }
}

// The door writes names in capitals, so this caller's name equals the stored user field of the
// imported ad. Comparing names alone would hand him the ad; ownership has to rest on where the ad
// came from.
TEST(EchomailVisit, AnotherBoardsAdIsNeverACallersToRemoveWhateverHisName) {
  Visit v;
  v.WriteFile("brtrnet.cfg", kSettings);
  fs::create_directory(v.Path("msgs"));
  // Board 21:1/100's ad, imported.
  const ftn::NetSettings a{"BARTERAMA", *ftn::ParseAddress("21:1/100"), "A", "msgs"};
  ftn::StoredMessage m = ftn::AdMessage(a, ftn::AdKey{a.address, 1}, MakeAd("JOHN SMITH", kFakeToday, "Bike"), LocalTime{});
  // Replaces the attributes AdMessage gave, so the file looks like one the tosser has stored and
  // not a new message of this board.
  m.header.attributes = ftn::attribute::kSent;
  v.WriteFile("msgs/2.msg", ftn::MessageBytes(m));
  const ftn::NetSettings here{"BARTERAMA", *ftn::ParseAddress("21:1/102"), "Test BBS", "msgs"};
  // The import runs on the day of the visits' fake clock, so an ad dated kFakeToday has not
  // expired and is taken in.
  ASSERT_EQ(ftn::ImportArea(WorkDir(v.Path(".")), here, LocalTime{1994, 6, 15, 12, 0, 0, 0}, [](const std::string&) {}).imported, 1);
  const auto before = v.ReadFile("brtr.dat");
  // "JOHN SMITH@21:1/100" is 19 characters long and fits the 30-character field uncut, so the
  // address survives in full.
  ASSERT_EQ(ReadAds(v)[0].user, FitField("JOHN SMITH@21:1/100", 30));

  // A caller who calls himself by the ad's whole user field.
  ASSERT_EQ(NetVisit(v, {"R", "", "1", "Y"}, nullptr, "John Smith@21:1/100"), VisitEnd::kHandedBack);
  EXPECT_EQ(v.ReadFile("brtr.dat"), before);
  EXPECT_EQ(v.Received().find(" 1" + W + " - "), std::string::npos) << "not listed as his";
  EXPECT_EQ(v.Received().find("Do you wish to delete this ad?"), std::string::npos) << "not shown for removal";
}

// Imports and exports are kept in two files. A post may only append to the exports file; rewriting
// the imports' ledger from a visit could undo what an import had recorded.
TEST(EchomailVisit, APostAppendsOneLineOfLedgerAndLeavesWhatTheImportsKeptAlone) {
  Visit v;
  v.WriteFile("brtrnet.cfg", kSettings);
  fs::create_directory(v.Path("msgs"));
  const ftn::NetSettings a{"BARTERAMA", *ftn::ParseAddress("21:1/100"), "A", "msgs"};
  ftn::StoredMessage m = ftn::AdMessage(a, ftn::AdKey{a.address, 1}, MakeAd("ANN", kFakeToday, "Lamp"), LocalTime{});
  m.header.attributes = ftn::attribute::kSent;
  v.WriteFile("msgs/2.msg", ftn::MessageBytes(m));
  const ftn::NetSettings here{"BARTERAMA", *ftn::ParseAddress("21:1/102"), "Test BBS", "msgs"};
  ASSERT_EQ(ftn::ImportArea(WorkDir(v.Path(".")), here, LocalTime{1994, 6, 15, 12, 0, 0, 0}, [](const std::string&) {}).imported, 1);
  const std::string imports = v.ReadFile(ftn::kLedgerFileName);

  ASSERT_EQ(NetVisit(v, {"A", "Bicycle", "Red.", "-DONE", "Y"}), VisitEnd::kHandedBack);
  const std::string one = v.ReadFile(ftn::kExportsFileName);
  ASSERT_EQ(NetVisit(v, {"A", "Tent", "Green.", "-DONE", "Y"}), VisitEnd::kHandedBack);
  const std::string two = v.ReadFile(ftn::kExportsFileName);
  EXPECT_EQ(v.ReadFile(ftn::kLedgerFileName), imports) << "the imports' ledger is not rewritten by a post";
  // An ASSERT, because the substr below throws if the file has become shorter than its first
  // state.
  ASSERT_EQ(two.substr(0, one.size()), one) << "appended";
  const std::string line = two.substr(one.size());
  EXPECT_TRUE(line.starts_with("E 21:1/102 ")) << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  // Only this board's two posts count as exported. The imported ad must not, or its removal here
  // could send a withdrawal for another board's ad.
  EXPECT_EQ(ftn::ExportLedger::Load(WorkDir(v.Path(".")), 1).exported().size(), 2u);
  EXPECT_EQ(AreaFiles(v).size(), 3u) << "the imported message and the two posts";
}

TEST(EchomailVisit, AFullDiskLeavesNeitherTheAdNorItsMessage) {
  Visit v;
  v.WriteFile("brtrnet.cfg", kSettings);
  fs::create_directory(v.Path("msgs"));
  const auto before = MakeAds(3, "ANN", kFakeToday);
  WriteAds(v, before);
  v.SetUpRemote(RemoteDoorSys("John Smith", "45", "NG"));
  // No Enter for the title and no menu letter here: the visit below calls PostAd directly, so the
  // first answer is already the category.
  v.caller().Type(Answers({"Cat", "line", "-DONE", "Y"}));
  VisitEnd end;
  {
    // Three records of 505 bytes are in the file and the limit allows 200 bytes more, so the
    // fourth record cannot be written whole. The inner block ends the limit before the checks,
    // which is why `end` is declared outside it.
    const FileSizeLimit full_disk(before.size() * AdRecord::kSize + 200);
    end = v.Run("door.cfg", [](Door& d) {
      Ads ads(d);
      const auto network = ftn::NetworkOf(d);
      ads.UseNetwork(network.get());
      ads.PostAd();
    });
  }
  EXPECT_EQ(end, VisitEnd::kFailure);
  // Byte equality also rules out a partial fourth record left at the end of the file.
  EXPECT_EQ(v.ReadFile("brtr.dat"), AdBytes(before));
  EXPECT_TRUE(AreaFiles(v).empty());
}

// An export cut short at each of its steps, then the next change of the ads.
TEST(EchomailExport, ACrashAtAnyStepLeavesTheAdAndItsMessageBothOrNeither) {
  // Thrown from the step hook to stand for the process dying at that step. Unlike a real crash,
  // unwinding still runs the destructors.
  struct Crash {};
  // The ad file decides the outcome. Cut short at "message", the ad is not yet in it and the
  // export is dropped; from "append" on the ad is there, and its message has to be completed.
  const struct {
    const char* step;
    bool ad_kept;
  } cases[] = {{"message", false}, {"append", true}, {"ledger", true}, {"publish", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    TempDir dir;
    fs::create_directory(dir.path() + "/msgs");
    const WorkDir door(dir.path());
    ftn::LoadedSettings loaded;
    loaded.state = ftn::NetState::kOn;
    loaded.settings = {"BARTERAMA", *ftn::ParseAddress("21:1/102"), "Test BBS", "msgs"};
    FakeClock clock;
    std::vector<std::string> notes;
    // The callback refers to `notes`, and `file` is later given a pointer to `net`. The order of
    // declaration makes each outlive its user.
    ftn::Echomail net(door, loaded, clock, [&](const std::string& line) { notes.push_back(line); });
    AdFile file(door);
    file.SetNetwork(&net);
    const AdRecord first = MakeAd("ANN", kFakeToday, "First");
    const AdRecord second = MakeAd("BOB", kFakeToday, "Second");

    net.SetStepHook([&](const char* step) {
      if (std::string(step) == c.step) throw Crash{};
    });
    // This also proves that the step is reached: a hook name the export no longer calls would
    // throw nothing and fail here.
    EXPECT_THROW(file.Append(first), Crash);
    // Without this the second append would crash at the same step instead of settling the first.
    net.SetStepHook(nullptr);
    // The next change settles what the crash left.
    file.Append(second);

    std::vector<AdRecord> ads = ReadAds(dir.path());
    std::vector<std::string> subjects;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path() + "/msgs")) {
      names.push_back(entry.path().filename().string());
      std::ifstream in(entry.path(), std::ios::binary);
      const auto m = ftn::ReadStoredMessage(std::string(std::istreambuf_iterator<char>(in), {}));
      ASSERT_TRUE(m);
      subjects.push_back(m->header.subject);
    }
    // directory_iterator gives no fixed order, so both lists are sorted before they are compared.
    std::sort(subjects.begin(), subjects.end());
    std::sort(names.begin(), names.end());
    if (c.ad_kept) {
      EXPECT_EQ(ads, (std::vector<AdRecord>{first, second}));
      EXPECT_EQ(subjects, (std::vector<std::string>{"First", "Second"}));
      EXPECT_EQ(names, (std::vector<std::string>{"2.msg", "3.msg"}));
    } else {
      // The dropped export leaves no gap: the second ad's message takes number 2, which the first
      // had not kept.
      EXPECT_EQ(ads, std::vector<AdRecord>{second});
      EXPECT_EQ(subjects, std::vector<std::string>{"Second"});
      EXPECT_EQ(names, std::vector<std::string>{"2.msg"});
    }
    EXPECT_TRUE(notes.empty());
  }
}

// A removal cut short before and after the ad file changed, then the next change of the ads.
TEST(EchomailExport, ACrashInARemovalLeavesTheAdOrItsWithdrawal) {
  struct Crash {};
  // The same hook names serve a removal, where "append" comes after the ad has left the file. At
  // "message" the ad is still there, so no withdrawal may appear.
  const struct {
    const char* step;
    bool removed;
  } cases[] = {{"message", false}, {"append", true}, {"ledger", true}, {"publish", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    TempDir dir;
    fs::create_directory(dir.path() + "/msgs");
    const WorkDir door(dir.path());
    ftn::LoadedSettings loaded;
    loaded.state = ftn::NetState::kOn;
    loaded.settings = {"BARTERAMA", *ftn::ParseAddress("21:1/102"), "Test BBS", "msgs"};
    FakeClock clock;
    ftn::Echomail net(door, loaded, clock, [](const std::string&) {});
    AdFile file(door);
    file.SetNetwork(&net);
    const AdRecord ad = MakeAd("ANN", kFakeToday, "Bike");
    // Posted before the hook is set, so its export completes and leaves 2.msg and a ledger entry
    // for the removal to use.
    file.Append(ad);
    net.SetStepHook([&](const char* step) {
      if (std::string(step) == c.step) throw Crash{};
    });
    EXPECT_THROW(file.Remove(ad, 1), Crash);
    net.SetStepHook(nullptr);
    // An ad dated today does not expire, so this purge drops nothing itself; it is called for the
    // settling that comes with every change.
    file.PurgeExpired(kFakeToday);  // the next change

    EXPECT_EQ(ReadAds(dir.path()).empty(), c.removed);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path() + "/msgs")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected =
        c.removed ? std::vector<std::string>{"2.msg", "3.msg"} : std::vector<std::string>{"2.msg"};
    EXPECT_EQ(names, expected);
    if (c.removed) {
      const auto withdrawal = ftn::ReadStoredMessage(ReadFileBytes(dir.path() + "/msgs/3.msg"));
      ASSERT_TRUE(withdrawal);
      EXPECT_EQ(ftn::DecodeDoorKludge(withdrawal->kludges).kind, ftn::KludgeKind::kWithdrawal);
    }
    // As long as the ad stays on the board its key must stay in the ledger, since a later removal
    // needs it to name the ad in the withdrawal.
    EXPECT_EQ(ftn::ExportLedger::Load(door, 1).exported().empty(), c.removed) << "the key kept while the ad is";
  }
}

}  // namespace
}  // namespace brtr::test
