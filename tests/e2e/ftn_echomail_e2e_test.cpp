// Ads shared over FTN echomail, end to end: the built door on ptys on three boards A-B-C, their
// mail moved by Debian's crashmail and binkd, and `barterama --import` after each toss.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/door_e2e.h"
#include "support/ftn_net_fixture.h"

namespace brtr::test {
namespace {

namespace fs = std::filesystem;

const std::string kPoster = "Ann Able";
const std::string kCategory = "Bicycle, three gears, red";
const std::vector<std::string> kLines = {"Hardly used, new tyres.", "Collect in town.", "Call after six."};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::vector<std::string> Records(const fs::path& ad_file) {
  const std::string bytes = ReadFile(ad_file);
  std::vector<std::string> records;
  for (std::size_t at = 0; at + kRecordSize <= bytes.size(); at += kRecordSize) records.push_back(bytes.substr(at, kRecordSize));
  EXPECT_EQ(bytes.size() % kRecordSize, 0u) << ad_file;
  return records;
}

class FtnEchomailE2e : public FtnNetTest {
 protected:
  void SetUp() override {
    FtnNetTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (FtnBoard* board : {&net().A(), &net().B(), &net().C()}) WriteDoorFiles(board->DoorDir(), kPoster);
  }

  // A door directory's configuration and DOOR.SYS, for a remote caller with ANSI.
  static void WriteDoorFiles(const fs::path& dir, const std::string& caller) {
    WriteFile(dir / "door.cfg", ConfigText("Test BBS", "DOOR.SYS", "DOOR.SYS", "NO", "bulletin.txt", "bulletin.ans"));
    WriteFile(dir / "DOOR.SYS", RemoteDoorSys(caller, "45", "GR"));
  }

  static ProcessOptions DoorOptions(const fs::path& dir) {
    ProcessOptions options;
    options.argv = {BARTERAMA_BINARY, "door.cfg"};
    options.work_dir = dir.string();
    options.caller = CallerLine::kPty;
    return options;
  }

  // `barterama --import brtrnet.cfg` in a board's door directory; what went wrong, or "".
  std::string Import(FtnBoard& board) {
    const ProgramRun run = RunProgram({BARTERAMA_BINARY, "--import", "brtrnet.cfg"}, board.DoorDir());
    imports_ += board.name + ": " + run.out + run.err;
    counts_ = run.out;
    std::string trouble;
    if (!(run.status == ExitedWith(0))) trouble += "--import on " + board.name + " did not exit 0\n";
    if (std::count(run.out.begin(), run.out.end(), '\n') != 1 || !run.out.ends_with("\n")) {
      trouble += "--import on " + board.name + " printed not one line of counts: " + run.out + "\n";
    }
    // Standard error is for a run that fails: messages left alone are counted (and told to syslog).
    if (!run.err.empty()) trouble += "--import on " + board.name + " wrote on standard error: " + run.err + "\n";
    return trouble.empty() ? "" : trouble + ReadFile(board.DoorPath("door.ERR"));
  }

  // A hop of the net and the import on the receiving board.
  std::string HopAndImport(FtnBoard& from, FtnBoard& to) {
    std::string trouble = net().Hop(from, to);
    if (trouble.empty()) trouble = Import(to);
    return trouble;
  }

  // A caller posts the ad on A, and it goes A-B-C with an import on B and C.
  void PostOnAAndSpread() {
    PtyProcess door(DoorOptions(net().A().DoorDir()));
    ToMenu(door);
    if (HasFatalFailure()) return;
    door.WriteCaller("A\r");
    ASSERT_TRUE(door.WaitFor(Stream::kCaller, "Category: ")) << door.Unread(Stream::kCaller);
    door.WriteCaller(kCategory + "\r");
    ASSERT_TRUE(door.WaitFor(Stream::kCaller, "----:---]")) << door.Unread(Stream::kCaller);
    for (const std::string& line : kLines) door.WriteCaller(line + "\r");
    door.WriteCaller("-DONE\r");
    ASSERT_TRUE(door.WaitFor(Stream::kCaller, "Is this what you want? (Y/n): ")) << door.Unread(Stream::kCaller);
    door.WriteCaller("Y\r");
    ASSERT_TRUE(door.WaitFor(Stream::kCaller, "Enter Choice >>>")) << door.Unread(Stream::kCaller);
    ASSERT_EQ(QuitToBbs(door), "");
    ASSERT_EQ(Records(net().A().DoorPath("brtr.dat")).size(), 1u);
    ASSERT_EQ(net().A().Messages().size(), 1u) << "the post was not exported into A's area";

    ASSERT_EQ(HopAndImport(net().A(), net().B()), "") << net().Log() << imports_;
    ASSERT_EQ(Counted("imported"), 1) << counts_;
    ASSERT_EQ(HopAndImport(net().B(), net().C()), "") << net().Log() << imports_;
    ASSERT_EQ(Counted("imported"), 1) << counts_;
  }

  // What a caller on `dir` sees of the one ad: the category list and the ad view, each from
  // the answer that asks for it up to the prompt that ends it.
  struct Browsed {
    std::string list, view;
  };
  Browsed Browse(const fs::path& dir) {
    PtyProcess door(DoorOptions(dir));
    Browsed seen;
    ToMenu(door);
    if (HasFatalFailure()) return seen;
    door.WriteCaller("V\r");
    EXPECT_TRUE(door.WaitFor(Stream::kCaller, "Do you wish to view the categories of the ads? (Y/n)"))
        << door.Unread(Stream::kCaller);
    door.WriteCaller("Y\r");
    seen.list = door.ReadUntil(Stream::kCaller, " to continue <--").value_or("no list");
    door.WriteCaller("\r");
    EXPECT_TRUE(door.WaitFor(Stream::kCaller, "Enter Ad to View or Return for First: "));
    door.WriteCaller("\r");
    seen.view = door.ReadUntil(Stream::kCaller, "uit to Barterama Menu <--").value_or("no ad view");
    door.WriteCaller("Q\r");
    EXPECT_TRUE(door.WaitFor(Stream::kCaller, "Enter Choice >>>"));
    EXPECT_EQ(QuitToBbs(door), "");
    return seen;
  }

  // A caller on `board` removes the ad of `category` among his or her own; what went wrong, or "".
  std::string Remove(FtnBoard& board, const std::string& category) {
    PtyProcess door(DoorOptions(board.DoorDir()));
    if (!door.WaitFor(Stream::kCaller, " to continue <--")) return "no title";
    door.WriteCaller("\r");
    if (!door.WaitFor(Stream::kCaller, "Enter Choice >>>")) return "no menu";
    door.WriteCaller("R\r");
    const std::optional<std::string> listing = door.ReadUntil(Stream::kCaller, " to continue <--");
    if (!listing) return "no listing of the caller's ads";
    const std::string text = StripAnsi(*listing);
    const std::size_t at = text.find(" - " + Pad(category, 70));
    if (at == std::string::npos) return category + " not listed:\n" + text;
    const std::string number = ListedNumber(text, at);
    door.WriteCaller("\r");
    if (!door.WaitFor(Stream::kCaller, "Enter ad to remove: ")) return "no number question";
    door.WriteCaller(number + "\r");
    if (!door.WaitFor(Stream::kCaller, "Do you wish to delete this ad? (y/N): ")) return "ad not shown";
    door.WriteCaller("Y\r");
    if (!door.WaitFor(Stream::kCaller, "Enter Choice >>>")) return "no menu after the removal";
    return QuitToBbs(door);
  }

  // A figure of the last import's line of counts ("messages 3, imported 1, ..."); -1 if absent.
  int Counted(const std::string& what) const {
    const std::size_t at = (", " + counts_).find(", " + what + " ");
    if (at == std::string::npos) return -1;
    return std::atoi(counts_.c_str() + at + what.size() + 1);
  }

  std::string imports_;  // every import's output, for failure messages
  std::string counts_;   // the last import's line of counts
};

TEST_F(FtnEchomailE2e, AnAdPostedOnAShowsOnCAsTheDoorShowsAnAdAndInBsBulletins) {
  const std::string day_before = Today();
  PostOnAAndSpread();
  if (HasFatalFailure()) return;
  const std::string posted = Records(net().A().DoorPath("brtr.dat"))[0];
  const std::string date = posted.substr(30, 10);
  EXPECT_TRUE(date == day_before || date == Today()) << date;

  // On B and C: one ad with A's fields, its user field marked with where it comes from.
  for (FtnBoard* board : {&net().B(), &net().C()}) {
    SCOPED_TRACE(board->name);
    const std::vector<std::string> ads = Records(board->DoorPath("brtr.dat"));
    ASSERT_EQ(ads.size(), 1u) << imports_;
    EXPECT_EQ(ads[0].substr(30), posted.substr(30)) << "date, category and lines as posted on A";
    const std::string user = ads[0].substr(0, 30);
    EXPECT_NE(user, posted.substr(0, 30)) << "a network ad's user field is not that of a local poster";
    EXPECT_NE(Lower(user).find("ann able"), std::string::npos) << user;
    EXPECT_TRUE(user.find("1/100") != std::string::npos || Lower(user).find("board a") != std::string::npos)
        << "no sign of where the ad comes from: " << user;
  }

  // C's caller sees it byte for byte as a local ad of the same record shows.
  const fs::path local = net().Root() / "local";
  fs::create_directory(local);
  WriteDoorFiles(local, "Someone Else");
  WriteFile(local / "brtr.dat", ReadFile(net().C().DoorPath("brtr.dat")));
  const Browsed on_c = Browse(net().C().DoorDir());
  const Browsed on_local = Browse(local);
  if (HasFatalFailure()) return;
  EXPECT_EQ(on_c.list, on_local.list);
  EXPECT_EQ(on_c.view, on_local.view);
  const std::string user = Records(net().C().DoorPath("brtr.dat"))[0].substr(0, 30);
  EXPECT_NE(on_c.view.find("\x1b[1;31;40mAd from: \x1b[1;37;40m" + user + "\r\n"), std::string::npos) << on_c.view;
  EXPECT_NE(on_c.view.find("\x1b[1;31;40mCategory: \x1b[1;37;40m" + Pad(kCategory, 70) + "\r\n"), std::string::npos);
  EXPECT_NE(on_c.view.find("\x1b[1;32;40m" + Pad(kLines[2], 79) + "\r\n"), std::string::npos);
  EXPECT_NE(on_c.list.find("\x1b[1;36;40m 1\x1b[1;31;40m - \x1b[1;33;40m" + Pad(kCategory, 70) + "\r\n"),
            std::string::npos)
      << on_c.list;

  // B's bulletins, written when its caller quits, list A's ad.
  {
    PtyProcess door(DoorOptions(net().B().DoorDir()));
    ToMenu(door);
    if (HasFatalFailure()) return;
    ASSERT_EQ(QuitToBbs(door), "");
  }
  const std::string on_b = Records(net().B().DoorPath("brtr.dat"))[0];
  const std::string bulletin = ReadFile(net().B().DoorPath("bulletin.txt"));
  EXPECT_NE(bulletin.find("USER: " + on_b.substr(0, 30) + "\r\nDATE: " + date + "\r\nCATEGORY: " + Pad(kCategory, 70) +
                          "\r\n" + Pad(kLines[0], 79) + "\r\n"),
            std::string::npos)
      << bulletin;
  EXPECT_NE(ReadFile(net().B().DoorPath("bulletin.ans")).find("\x1b[1;31mCATEGORY: \x1b[1;37m" + Pad(kCategory, 70)),
            std::string::npos);

  // A caller of C with the poster's very name cannot remove another board's ad.
  {
    PtyProcess door(DoorOptions(net().C().DoorDir()));
    ToMenu(door);
    if (HasFatalFailure()) return;
    door.WriteCaller("R\r");
    const std::optional<std::string> listing = door.ReadUntil(Stream::kCaller, " to continue <--");
    ASSERT_TRUE(listing);
    EXPECT_EQ(StripAnsi(*listing).find(Pad(kCategory, 70)), std::string::npos) << "listed as the caller's own";
    door.WriteCaller("\r");
    ASSERT_TRUE(door.WaitFor(Stream::kCaller, "Enter ad to remove: "));
    door.WriteCaller("1\r");
    const std::optional<std::string> after = door.ReadUntil(Stream::kCaller, "Enter Choice >>>");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->find("Do you wish to delete this ad?"), std::string::npos) << *after;
    ASSERT_EQ(QuitToBbs(door), "");
  }
  EXPECT_EQ(Records(net().C().DoorPath("brtr.dat")).size(), 1u);
}

TEST_F(FtnEchomailE2e, AMessageThatArrivesTwiceIsImportedOnceAndTheBoardsOwnIsLeftAlone) {
  PostOnAAndSpread();
  if (HasFatalFailure()) return;
  const std::string before = ReadFile(net().C().DoorPath("brtr.dat"));
  ASSERT_EQ(before.size(), kRecordSize);

  // Imported again with nothing new; then the same message stored a second time under a new
  // number, as it is when it comes in over a second link or from a tosser without a dupe check.
  ASSERT_EQ(Import(net().C()), "") << imports_;
  EXPECT_EQ(ReadFile(net().C().DoorPath("brtr.dat")), before);
  EXPECT_EQ(Counted("messages"), 0) << counts_;
  const std::vector<fs::path> on_c = net().C().Messages();
  ASSERT_EQ(on_c.size(), 1u);
  const int next = std::stoi(on_c.back().stem().string()) + 1;
  fs::copy_file(on_c.back(), net().C().Area() / ("copy" + std::to_string(next) + ".tmp"));
  fs::rename(net().C().Area() / ("copy" + std::to_string(next) + ".tmp"), net().C().Area() / (std::to_string(next) + ".msg"));
  ASSERT_EQ(Import(net().C()), "") << imports_;
  EXPECT_EQ(ReadFile(net().C().DoorPath("brtr.dat")), before) << imports_;
  EXPECT_EQ(Counted("messages"), 1) << counts_;
  EXPECT_EQ(Counted("duplicate"), 1) << counts_;

  // A's import finds only A's own message: its ad stays one ad.
  const std::string on_a = ReadFile(net().A().DoorPath("brtr.dat"));
  ASSERT_EQ(Import(net().A()), "") << imports_;
  EXPECT_EQ(ReadFile(net().A().DoorPath("brtr.dat")), on_a);
  EXPECT_EQ(Counted("own"), 1) << counts_;
}

TEST_F(FtnEchomailE2e, ARemovalOnAWithdrawsTheAdOnBAndCAndAForgedOneFromBIsIgnored) {
  PostOnAAndSpread();
  if (HasFatalFailure()) return;
  const std::size_t exported = net().A().Messages().size();
  ASSERT_EQ(Remove(net().A(), kCategory), "");
  EXPECT_TRUE(Records(net().A().DoorPath("brtr.dat")).empty());
  const std::vector<fs::path> on_a = net().A().Messages();
  ASSERT_EQ(on_a.size(), exported + 1) << "the removal wrote no withdrawal into A's area";
  const std::optional<StoredMessage> withdrawal = ReadStoredMessage(on_a.back());
  ASSERT_TRUE(withdrawal);

  // The same withdrawal as B's own local message: B's MSGID and origin line, A's ad named in
  // the door's kludge as A wrote it. It goes out from B before A's real one does.
  StoredMessage forged = *withdrawal;
  const std::string msgid = "\x01MSGID: 21:1/100 ";
  ASSERT_TRUE(forged.text.starts_with(msgid) || forged.text.find("\r" + msgid) != std::string::npos) << forged.text;
  const std::size_t id_at = forged.text.find(msgid);
  const std::size_t id_end = forged.text.find('\r', id_at);
  forged.text.replace(id_at, id_end - id_at, "\x01MSGID: 21:1/101 0badf00d");
  const std::string origin = "(21:1/100)\r";
  const std::size_t origin_at = forged.text.rfind(origin);
  ASSERT_NE(origin_at, std::string::npos) << forged.text;
  forged.text.replace(origin_at, origin.size(), "(21:1/101)\r");
  forged.orig_node = 101;
  forged.attributes = kAttrLocal;
  const std::vector<fs::path> on_b = net().B().Messages();
  const int next = on_b.empty() ? 2 : std::stoi(on_b.back().stem().string()) + 1;
  WriteFile(net().B().Area() / "forged.tmp", StoredMessageBytes(forged));
  fs::rename(net().B().Area() / "forged.tmp", net().B().Area() / (std::to_string(next) + ".msg"));

  ASSERT_EQ(Import(net().B()), "") << imports_;
  EXPECT_EQ(Counted("own"), 1) << counts_;
  ASSERT_EQ(HopAndImport(net().B(), net().C()), "") << net().Log() << imports_;
  EXPECT_EQ(Counted("refused"), 1) << counts_;
  EXPECT_EQ(Records(net().B().DoorPath("brtr.dat")).size(), 1u) << "B honoured its own forged withdrawal";
  EXPECT_EQ(Records(net().C().DoorPath("brtr.dat")).size(), 1u) << "C honoured B's forged withdrawal";

  // A's own withdrawal removes the ad everywhere.
  ASSERT_EQ(HopAndImport(net().A(), net().B()), "") << net().Log() << imports_;
  EXPECT_EQ(Counted("withdrawn"), 1) << counts_;
  ASSERT_EQ(HopAndImport(net().B(), net().C()), "") << net().Log() << imports_;
  EXPECT_EQ(Counted("withdrawn"), 1) << counts_;
  EXPECT_TRUE(Records(net().B().DoorPath("brtr.dat")).empty()) << imports_;
  EXPECT_TRUE(Records(net().C().DoorPath("brtr.dat")).empty()) << imports_;
}

}  // namespace
}  // namespace brtr::test
