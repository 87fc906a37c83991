// Tests of the Terminal's output: both screens, colours, line ends.
#include "terminal/terminal.h"

#include <gtest/gtest.h>

#include "support/visit.h"

namespace brtr::test {
namespace {

// Checks how the Terminal shows OutText on the local screen and sends it to the caller. A colour
// routine or EndLine takes the text and leaves OutText empty. Colour travels two ways: as an
// attribute on the local screen, and for a caller with ANSI as an escape code, which waits in
// PendingColor while there is no text to send. Bytes for the line are gathered and written in
// order at a flush, before a wait or once a few KB have collected, while the local screen changes
// at once.
const std::string kEsc = "\x1b";

// Pairs a colour routine, held as a member pointer so one loop can run them all, with its result
// on each side. The two sides number colours differently: red is 12 in the local attribute but 31
// in the caller's code.
struct ColourCase {
  const char* name;
  void (Terminal::*routine)();
  int local_colour;
  std::string code;
};

TEST(TerminalOutput, ColourRoutinesSendTheirCodeThenTheTextAndColourTheLocalScreen) {
  const ColourCase cases[] = {
      {"blue", &Terminal::ShowBlue, 9, kEsc + "[1;34;40m"},
      {"green", &Terminal::ShowGreen, 10, kEsc + "[1;32;40m"},
      {"cyan", &Terminal::ShowCyan, 11, kEsc + "[1;36;40m"},
      {"red", &Terminal::ShowRed, 12, kEsc + "[1;31;40m"},
      {"magenta", &Terminal::ShowMagenta, 13, kEsc + "[1;35;40m"},
      {"yellow", &Terminal::ShowYellow, 14, kEsc + "[1;33;40m"},
      {"white", &Terminal::ShowWhite, 15, kEsc + "[1;37;40m"},
  };
  for (const auto& c : cases) {
    for (bool ansi : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (ansi ? " with ANSI" : " without ANSI"));
      Visit v;
      v.MakeRemote(ansi, true);
      v.term().OutText = "abc";
      (v.term().*c.routine)();
      EXPECT_EQ(v.Received(), (ansi ? c.code : "") + "abc");
      EXPECT_EQ(v.Row(1), "abc");
      EXPECT_EQ(v.screen().At(1, 1).attr, Attr(c.local_colour, 0));
      EXPECT_EQ(v.screen().Color(), Attr(c.local_colour, 0));
      EXPECT_EQ(v.screen().Col(), 4) << "no line end";
      EXPECT_EQ(v.term().OutText, "");
      // The code went out with the text, so none may be left over to colour the next output a
      // second time.
      EXPECT_EQ(v.term().PendingColor, "");
    }
  }
}

TEST(TerminalOutput, EndLineSendsCarriageReturnAndLineFeedOnlyWhenDropFileWasRead) {
  for (bool line_feeds : {false, true}) {
    SCOPED_TRACE(line_feeds ? "line feeds" : "no line feeds");
    Visit v;
    v.MakeRemote(true, line_feeds);
    v.term().EndLine();
    // The line-feed setting changes only the caller's bytes; the local cursor moves to the next
    // row either way.
    EXPECT_EQ(v.Received(), line_feeds ? "\r\n" : "\r");
    EXPECT_EQ(v.screen().Row(), 2);
    EXPECT_EQ(v.screen().Col(), 1);
    EXPECT_EQ(v.term().LineCount, 1);
  }
}

TEST(TerminalOutput, TextHandedToEndLineKeepsTheCallersLastColourAndPendingCodeGoesFirst) {
  Visit v;
  v.MakeRemote(true, true);
  v.term().OutText = "Hi ";
  v.term().ShowRed();
  v.term().OutText = "there";
  v.term().EndLine();
  // Red's code goes out once, with "Hi ". "there" needs none, because the caller's terminal keeps
  // the last colour.
  EXPECT_EQ(v.Received(), kEsc + "[1;31;40mHi there\r\n");
  EXPECT_EQ(v.Row(1), "Hi there");
  EXPECT_EQ(v.screen().At(1, 5).attr, Attr(12, 0));

  // A code still pending (a colour chosen with no text) goes out ahead of the line's text.
  v.term().OutText = "";
  v.term().ShowWhite();
  v.term().OutText = "x";
  v.term().EndLine();
  // The code is 10 bytes, "x" is one and CR LF two, so the last 13 bytes are exactly this line.
  EXPECT_EQ(v.Received().substr(v.Received().size() - 13), kEsc + "[1;37;40mx\r\n");
}

TEST(TerminalOutput, NoLineBreakShowsTextWithoutEndingTheLineButCountsIt) {
  Visit v;
  v.MakeRemote(false, true);
  v.term().OutText = "ab";
  // Holds for one EndLine, which clears it again; the line still counts towards the page pause.
  v.term().NoLineBreak = true;
  v.term().EndLine();
  EXPECT_EQ(v.Received(), "ab");
  EXPECT_EQ(v.screen().Row(), 1);
  EXPECT_EQ(v.screen().Col(), 3);
  EXPECT_EQ(v.term().LineCount, 1);
  EXPECT_FALSE(v.term().NoLineBreak);
}

TEST(TerminalOutput, ClearScreenSendsTheClearCodeOnlyWithAnsiAndResetsTheLineCount) {
  for (bool ansi : {false, true}) {
    SCOPED_TRACE(ansi ? "ANSI" : "plain");
    Visit v;
    v.MakeRemote(ansi, true);
    v.term().OutText = "old";
    v.term().EndLine();
    v.Received().clear();
    v.term().ClearScreen();
    // Both codes are needed: the first clears the screen but need not move the cursor, the second
    // sends it home.
    EXPECT_EQ(v.Received(), ansi ? kEsc + "[2J" + kEsc + "[H" : "");
    EXPECT_EQ(v.Row(1), "");
    EXPECT_EQ(v.screen().Row(), 1);
    EXPECT_EQ(v.term().LineCount, 0);
  }
}

TEST(TerminalOutput, ThePiecesOfAScreenGoOutTogetherInTheirOrderAndNoneWaitsUnsent) {
  // The spy line notes every write and what the local screen showed then.
  Visit v;
  v.MakeRemote(false, true);
  std::vector<std::string> writes;
  // Stores each write as its bytes, a bar and local row 1 at that moment, which shows whether the
  // screen was ahead of the line. It reports a carrier and no input, so a wait neither ends the
  // visit nor finds a key.
  struct Spy final : SerialLine {
    Visit* v;
    std::vector<std::string>* writes;
    bool HasInput() override { return false; }
    std::uint8_t ReadByte() override { return 0; }
    void Send(std::string_view bytes) override { writes->push_back(std::string(bytes) + "|" + v->Row(1)); }
    bool CarrierPresent() override { return true; }
    void Close() override {}
  } spy;
  spy.v = &v;
  spy.writes = &writes;
  v.term().Line = &spy;
  v.term().OutText = "one";
  v.term().EmitText();
  v.term().OutText = "two";
  v.term().EndLine();
  EXPECT_TRUE(writes.empty()) << "gathered, not written piece by piece";
  // A wait sends everything first, in the order the pieces were shown.
  v.term().WaitForInput(1.0);
  ASSERT_EQ(writes.size(), 1u);
  // One write holds both pieces, and row 1 already shows them: gathering delays only the line.
  EXPECT_EQ(writes[0], "onetwo\r\n|onetwo");

  // A long screen goes out in chunks of a few KB, without waiting for a wait.
  writes.clear();
  for (int i = 0; i < 100; ++i) {
    v.term().OutText = std::string(79, 'x');
    v.term().EndLine();
    // Keeps the count from reaching the page pause, which would add its prompt to the bytes and
    // wait for an Enter.
    v.term().LineCount = 0;
  }
  EXPECT_GE(writes.size(), 1u);
  v.term().FlushRemote();
  std::string all;
  // Cuts at the last bar, which leaves the bytes without the screen row noted behind them.
  for (const std::string& w : writes) all += w.substr(0, w.rfind('|'));
  // 79 letters and CR LF make 81 bytes a line, 8100 in all, so nothing was lost or sent twice.
  EXPECT_EQ(all.size(), 100u * 81);
  EXPECT_LE(writes.size(), 3u);
}

TEST(TerminalOutput, LocalModeSendsNothingToTheLine) {
  Visit v;
  v.MakeRemote(true, true);
  // Local mode outranks the attached line and the ANSI setting: text, colour codes, the clear code
  // and the notice all stay off the line.
  v.term().LocalMode = true;
  v.term().OutText = "abc";
  v.term().ShowRed();
  v.term().EndLine();
  v.term().ClearScreen();
  v.term().NoticeText = "note";
  v.term().ShowNotice();
  EXPECT_EQ(v.Received(), "");
  // ClearScreen removed "abc" and sent the cursor home, so the notice lands on row 1.
  EXPECT_EQ(v.Row(1), "note");
}

TEST(TerminalOutput, NoticeIsAWholeLineWithoutColourForTheCallerAndALineLocally) {
  Visit v;
  v.MakeRemote(true, true);
  v.term().NoticeText = "TIME LIMIT EXCEEDED!";
  v.term().ShowNotice();
  // ANSI is on here, yet the notice goes out without any colour code.
  EXPECT_EQ(v.Received(), "TIME LIMIT EXCEEDED!\r\n");
  EXPECT_EQ(v.Row(1), "TIME LIMIT EXCEEDED!");
  EXPECT_EQ(v.screen().Row(), 2);
}

TEST(TerminalOutput, EnableAndDisableAnsiFillAndEmptyTheColourSet) {
  Visit v;
  Terminal& t = v.term();
  // A Terminal starts without ANSI and with empty colour strings, the same state that DisableAnsi
  // brings back.
  EXPECT_FALSE(t.AnsiOn);
  EXPECT_EQ(t.Colors.red, "");
  t.EnableAnsi();
  EXPECT_TRUE(t.AnsiOn);
  EXPECT_EQ(t.Colors.escape, kEsc);
  EXPECT_EQ(t.Colors.clear_screen, kEsc + "[2J" + kEsc + "[H");
  EXPECT_EQ(t.Colors.magenta, kEsc + "[1;35;40m");
  t.DisableAnsi();
  EXPECT_FALSE(t.AnsiOn);
  EXPECT_EQ(t.Colors.escape, "");
  EXPECT_EQ(t.Colors.clear_screen, "");
  EXPECT_EQ(t.Colors.white, "");
}

TEST(TerminalOutput, CallerBytesReachTheLocalScreenAsGlyphs) {
  Visit v;
  v.MakeRemote(false, true);
  // The local screen does not act on escape sequences: the four bytes of the clear code fill
  // columns 1 to 4 as glyphs, which puts 0xb3 in column 5 and 0x01 in column 6.
  v.term().OutText = std::string("\x1b[2J\xb3\x01", 6);
  v.term().EmitText();
  EXPECT_EQ(v.screen().At(1, 1).ch, 0x1b);
  EXPECT_EQ(v.screen().At(1, 5).ch, 0xb3);
  EXPECT_EQ(v.screen().At(1, 6).ch, 0x01);
}

}  // namespace
}  // namespace brtr::test
