// Tests of the status rows, which the door's output never scrolls over.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/visit.h"

namespace brtr::test {
namespace {

const std::uint8_t kStatusAttr = Attr(0, 15);

// An 80-column row of blanks with texts at their columns.
std::string RowWith(const std::vector<std::pair<int, std::string>>& items) {
  std::string row(kScreenCols, ' ');
  for (const auto& [col, text] : items) row.replace(static_cast<std::size_t>(col - 1), text.size(), text);
  return row;
}

const std::string kLegend = RowWith({{2, "[ALT-D]=Drop to DOS"},
                                     {24, "[F10]=Return to BBS    "},
                                     {49, "[F7]=Chat   "},
                                     {63, "[F2]=User's Stats "}});

bool AllInStatusColours(const Screen& s, int row) {
  for (int col = 1; col <= kScreenCols; ++col)
    if (s.At(row, col).attr != kStatusAttr) return false;
  return true;
}

// The local screen as the visit's activities find it, right after startup.
Screen ScreenAfterStartup(Visit& v, const std::string& argument) {
  Screen seen;
  v.Run(argument, [&](Door&) { seen = v.screen(); });
  return seen;
}

TEST(StatusRows, TheSysopSeesTheCallerTheTitleTheSpeedAndTheMinutesFromTheStart) {
  struct Case {
    std::string name;
    int title_col;
  };
  const Case cases[] = {
      {"Alice", 28},
      {"Abcdefghijklmnopqrstuvwxyz", 28},            // 26 characters end in column 27
      {"Abcdefghijklmnopqrstuvwxyz1234", 33},        // 30: the title follows after one blank
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Visit v;
    v.SetUpRemote(RemoteDoorSys(c.name, "45"));
    const Screen s = ScreenAfterStartup(v, "door.cfg");
    // 45 minutes granted, one of them kept back: 44 whole minutes left.
    EXPECT_EQ(s.RowText(24), RowWith({{2, c.name}, {c.title_col, "The Barterama Door 1.52"}, {60, "(2400)"}, {76, " 44"}}));
    EXPECT_EQ(s.RowText(25), kLegend);
    EXPECT_TRUE(AllInStatusColours(s, 24));
    EXPECT_TRUE(AllInStatusColours(s, 25));
    EXPECT_EQ(s.WindowTop(), 1);
    EXPECT_EQ(s.WindowBottom(), 23);
    EXPECT_EQ(v.term().ShownMinutes, " 44");
    // Nothing of the status rows reaches the caller.
    EXPECT_EQ(v.Received().find("2400"), std::string::npos);
  }

  // A day's 1,440 minutes (as DOOR.SYS often gives) leave four digits, up to the last column.
  Visit day;
  day.SetUpRemote(RemoteDoorSys("Alice", "1440"));
  const Screen whole = ScreenAfterStartup(day, "door.cfg");
  EXPECT_EQ(whole.RowText(24).substr(75), " 1439");
  EXPECT_TRUE(AllInStatusColours(whole, 24));

  Visit local;
  const Screen s = ScreenAfterStartup(local, "LOCAL");
  EXPECT_EQ(s.RowText(24), RowWith({{2, "Sysop"}, {28, "The Barterama Door 1.52"}, {60, "(Local)"}, {76, " 998"}}));
  EXPECT_EQ(s.RowText(25), kLegend);
}

TEST(StatusRows, OutputScrollsOnlyTheTextWindow) {
  Visit v;
  v.SetUpRemote();
  Screen seen;
  v.Run("door.cfg", [&](Door& d) {
    for (int i = 1; i <= 40; ++i) {
      d.Term.OutText = "line " + std::to_string(i) + std::string(90, '.');  // wraps, too
      d.Term.ShowCyan();
      d.Term.EndLine();
      d.Term.LineCount = 0;  // no page pause
    }
    seen = v.screen();
  });
  // The last line's 97 characters fill rows 21 and 22; its line end leaves row 23 blank.
  EXPECT_EQ(seen.RowText(21).substr(0, 8), "line 40.");
  EXPECT_EQ(seen.RowText(22), std::string(17, '.') + std::string(63, ' '));
  EXPECT_EQ(seen.RowText(23), std::string(80, ' '));
  EXPECT_EQ(seen.RowText(25), kLegend);
  EXPECT_EQ(seen.RowText(24).substr(0, 11), " John Smith");
}

class MinutesFigure : public ::testing::Test {
 protected:
  // A remote caller whose clock has started with `minutes` granted.
  void Start(const std::string& minutes) {
    v.MakeRemote(true, true);
    v.door->Caller.MinutesLeft = minutes;
    v.door->StartClock();
  }
  std::string Figure() { return v.screen().RowText(24).substr(75, 5); }
  Visit v;
};

TEST_F(MinutesFigure, IsDrawnAtTheFirstLineEndThenOnlyWhenTheWholeMinutesChange) {
  Start("46");  // 45 minutes and no seconds left
  v.term().EndLine();
  EXPECT_EQ(Figure(), " 45  ");
  EXPECT_EQ(v.screen().At(24, 77).attr, kStatusAttr);
  EXPECT_EQ(v.screen().Color(), Attr(11, 0)) << "a refresh leaves bright cyan set";
  EXPECT_EQ(v.screen().Row(), 2);
  EXPECT_TRUE(v.screen().CursorVisible());

  // Still 45 minutes: nothing changes, not even the colour.
  v.term().OutText = "red";
  v.term().ShowRed();
  v.term().OutText = " more";
  v.term().EndLine();
  EXPECT_EQ(v.screen().At(2, 5).attr, Attr(12, 0));

  // A second later 44 minutes are left: the line ended then is written in bright cyan.
  v.host.clock.Advance(1000);
  v.term().OutText = "red";
  v.term().ShowRed();
  v.term().OutText = " cyan";
  v.term().EndLine();
  EXPECT_EQ(Figure(), " 44  ");
  EXPECT_EQ(v.screen().At(3, 1).attr, Attr(12, 0));
  EXPECT_EQ(v.screen().At(3, 5).attr, Attr(11, 0));
  EXPECT_EQ(v.Row(3), "red cyan");
  EXPECT_EQ(v.screen().Row(), 4) << "the cursor goes on where the text was";
  // The caller's side never sees any of it.
  EXPECT_EQ(v.Received(), "\r\n" + R + "red more\r\n" + R + "red cyan\r\n");
}

TEST_F(MinutesFigure, AShorterFigureLeavesNoDigitBehindAndANegativeOneHasItsSign) {
  Start("101");
  v.term().EndLine();
  EXPECT_EQ(Figure(), " 100 ");
  v.host.clock.Advance(1000);
  v.term().EndLine();
  EXPECT_EQ(Figure(), " 99  ");

  Visit late;
  late.MakeRemote(false, true);
  late.door->Caller.MinutesLeft = "1";
  late.door->StartClock();
  late.host.clock.Advance(61000);
  // The figure is drawn first; then the time limit ends the visit.
  EXPECT_EQ(late.Step([&] { late.term().EndLine(); }), VisitEnd::kTimeLimit);
  EXPECT_EQ(late.screen().RowText(24).substr(75, 5), "-2   ");
}

TEST_F(MinutesFigure, TextThatReachedTheStatusRowsBeforeTheFirstFigureGoesOnInsideTheWindow) {
  v.MakeRemote(false, true);
  for (int i = 0; i < 24; ++i) v.screen().NewLine();  // the whole screen scrolls until then
  ASSERT_EQ(v.screen().Row(), 25);
  v.door->Caller.MinutesLeft = "30";
  v.door->StartClock();
  v.term().OutText = "x";
  v.term().EndLine();
  EXPECT_EQ(v.Row(22), "x");
  EXPECT_EQ(v.screen().RowText(24).substr(75, 4), " 29 ");
  EXPECT_EQ(v.screen().Row(), 23);
}

TEST_F(MinutesFigure, DrawStatusRowsClearsTheScreenDrawsBothRowsAndSendsABlankYellowLine) {
  Start("46");
  v.door->Caller.UserName = "Joe";
  v.door->Caller.CallerSpeed = "9600";
  v.term().OutText = "old text";
  v.term().ShowGreen();
  v.term().EndLine();
  v.Received().clear();

  v.term().DrawStatusRows();
  const Screen& s = v.screen();
  EXPECT_EQ(s.RowText(24), RowWith({{2, "Joe"}, {28, "The Barterama Door 1.52"}, {60, "(9600)"}, {76, " 45"}}));
  EXPECT_EQ(s.RowText(25), kLegend);
  EXPECT_TRUE(AllInStatusColours(s, 24));
  EXPECT_TRUE(AllInStatusColours(s, 25));
  for (int row = 1; row <= 23; ++row) EXPECT_EQ(v.Row(row), "") << row;
  EXPECT_EQ(s.At(1, 1).attr, Attr(14, 0)) << "the blank yellow line";
  EXPECT_EQ(s.Row(), 1);
  EXPECT_EQ(s.Col(), 1);
  EXPECT_TRUE(s.CursorVisible());
  EXPECT_EQ(s.Color(), Attr(14, 0));
  EXPECT_EQ(s.WindowBottom(), 23);
  EXPECT_EQ(v.Received(), Y + std::string(79, ' ') + "\r\n");
}

}  // namespace
}  // namespace brtr::test
