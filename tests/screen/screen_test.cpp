// Tests of the screen model's teletype rules, window and scrolling.
#include "screen/screen.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace brtr {
namespace {

// A row's 80 bytes: `text` followed by blanks.
std::string Padded(const std::string& text) {
  std::string row = text;
  // RowText returns the trailing blanks too, so an expected row has to be exactly 80 bytes. Longer
  // text would be cut here.
  row.resize(kScreenCols, ' ');
  return row;
}

// Every row written with its own letter across all 80 columns: "AAA...", "BBB...", ...
Screen Lettered() {
  // The usual background for the scrolling and clearing tests: since each row has its own letter,
  // a row that moved, vanished or was overwritten shows which one it was.
  Screen s;
  for (int row = 1; row <= kScreenRows; ++row) {
    s.Locate(row, 1);
    // Only 79 letters are written, so column 80 stays blank and no wrap is pending. Row 1 gets 'A'
    // and row 25 gets 'Y'.
    s.Write(std::string(kScreenCols - 1, static_cast<char>('A' + row - 1)));
  }
  s.Locate(1, 1);
  return s;
}

// What Lettered leaves in a row, as RowText gives it: LetterRow(3) is 79 times 'C' and one blank.
// A row expected to have moved up by one is compared with LetterRow(row + 1).
std::string LetterRow(int row) {
  return Padded(std::string(kScreenCols - 1, static_cast<char>('A' + row - 1)));
}

TEST(ScreenTest, StartsBlankGreyOnBlackWithCursorHome) {
  const Screen s;
  for (int row = 1; row <= kScreenRows; ++row) {
    EXPECT_EQ(s.RowText(row), std::string(kScreenCols, ' ')) << "row " << row;
    // The cell check is an ASSERT, so the first wrong cell ends the test instead of reporting up
    // to 2000 of them.
    for (int col = 1; col <= kScreenCols; ++col)
      ASSERT_EQ(s.At(row, col), (Cell{' ', Attr(7, 0)})) << row << "," << col;
  }
  EXPECT_EQ(s.Row(), 1);
  EXPECT_EQ(s.Col(), 1);
  EXPECT_TRUE(s.CursorVisible());
  EXPECT_EQ(s.WindowTop(), 1);
  EXPECT_EQ(s.WindowBottom(), kScreenRows);
  EXPECT_EQ(s.Bells(), 0u);
}

struct TeletypeCase {
  const char* name;
  // A std::string, because one case begins with a NUL byte that would end a C string; that case
  // also passes its length of 8.
  std::string bytes;
  std::vector<std::string> rows;  // expected start of rows 1, 2, ...; the rest blank
  int row;
  int col;
  unsigned bells;
};

// Each case writes to a fresh screen and then checks all 25 rows, so a glyph that strays into an
// unlisted row fails too.
TEST(ScreenTest, TeletypeWriting) {
  // Carriage return and line feed each start a row: in "AB\r\nCD" the first leads to row 2 and the
  // second to row 3, where CD leaves the cursor in column 3. Cursor-left erases nothing itself:
  // after "ABC" it goes from column 4 to 3, and X replaces C.
  const std::vector<TeletypeCase> cases = {
      {"glyphs advance the cursor", "ABC", {"ABC"}, 1, 4, 0},
      {"carriage return starts the next row", "AB\rCD", {"AB", "CD"}, 2, 3, 0},
      {"line feed starts the next row", "AB\nCD", {"AB", "CD"}, 2, 3, 0},
      {"CR LF starts two rows", "AB\r\nCD", {"AB", "", "CD"}, 3, 3, 0},
      {"cursor-left steps back over a glyph", "ABC\x1dX", {"ABX"}, 1, 4, 0},
      {"cursor-left twice", "ABC\x1d\x1dXY", {"AXY"}, 1, 4, 0},
      {"cursor-left stops at column 1", "\x1d\x1dX", {"X"}, 1, 2, 0},
      {"cursor-left at column 1 of a later row", "AB\r\x1dX", {"AB", "X"}, 2, 2, 0},
      {"bell is counted, not drawn", "A\aB\a\a", {"AB"}, 1, 3, 3},
      {"other control bytes are glyphs", std::string("\0\x01\x08\x09\x1b\x7f\x9b\xff", 8),
       {std::string("\0\x01\x08\x09\x1b\x7f\x9b\xff", 8)}, 1, 9, 0},
  };
  for (const TeletypeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    s.Write(c.bytes);
    for (int row = 1; row <= kScreenRows; ++row) {
      // Rows count from 1 but the vector from 0; rows past its end are expected blank.
      const std::string want =
          row <= static_cast<int>(c.rows.size()) ? Padded(c.rows[row - 1]) : Padded("");
      EXPECT_EQ(s.RowText(row), want) << "row " << row;
    }
    EXPECT_EQ(s.Row(), c.row);
    EXPECT_EQ(s.Col(), c.col);
    EXPECT_EQ(s.Bells(), c.bells);
  }
}

// A colour change affects only later glyphs, so the three cells keep three different attributes.
TEST(ScreenTest, GlyphsTakeTheCurrentColour) {
  Screen s;
  s.Write("a");
  s.SetColor(14, 1);
  s.Write("b");
  s.SetAttr(Attr(0, 15));
  s.Write("c");
  EXPECT_EQ(s.At(1, 1), (Cell{'a', Attr(7, 0)}));
  EXPECT_EQ(s.At(1, 2), (Cell{'b', Attr(14, 1)}));
  // The background fills the high four bits and the foreground the low four: black on 15 is 0xF0,
  // and foreground 12 on background 9 is 0x9C.
  EXPECT_EQ(s.At(1, 3), (Cell{'c', 0xF0}));
  EXPECT_EQ(s.Color(), 0xF0);
  // Bright backgrounds are kept, not taken as blinking.
  EXPECT_EQ(Attr(12, 9), 0x9C);
}

struct WrapCase {
  const char* name;
  std::string after;  // written after 80 glyphs on row 1
  int row;
  int col;
  int glyph_row;  // where 'y' ends up, 0 if none is written
  int glyph_col;
};

// Filling column 80 does not move the cursor on. The move to the next row is owed, and what is
// written next decides whether it is taken, merged with a line end or dropped.
TEST(ScreenTest, GlyphInColumn80LeavesAWrapPending) {
  const std::vector<WrapCase> cases = {
      {"nothing: cursor stays in column 80", "", 1, 80, 0, 0},
      {"a glyph takes the wrap", "y", 2, 2, 2, 1},
      {"CR advances one row, not two", "\ry", 2, 2, 2, 1},
      {"LF advances one row, not two", "\ny", 2, 2, 2, 1},
      {"bell keeps the wrap pending", "\ay", 2, 2, 2, 1},
      {"cursor-left only cancels the wrap: the cursor is on the last glyph", "\x1dy", 1, 80, 1, 80},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    s.Write(std::string(kScreenCols, 'x'));
    // A separate Write, so the pending wrap has to survive from one call to the next.
    s.Write(c.after);
    EXPECT_EQ(s.Row(), c.row);
    EXPECT_EQ(s.Col(), c.col);
    // Row 0 marks the case without a 'y' and is no valid position to look at.
    if (c.glyph_row != 0) {
      EXPECT_EQ(s.At(c.glyph_row, c.glyph_col).ch, 'y');
    }
    // If a line end moved down once for the wrap and once for itself, 'y' would land here.
    EXPECT_EQ(s.RowText(3), Padded("")) << "nothing reaches row 3";
  }
}

// What the door writes to erase the last typed character: cursor left, blank, cursor left.
TEST(ScreenTest, ErasingALineTypedPastTheMarginErasesWhatWasTyped) {
  const std::string erase = "\x1d \x1d";
  Screen s;
  s.Write(std::string(78, '.') + "ab");  // b in column 80
  // The first cursor-left only cancels the wrap, the blank replaces b and makes a wrap pending
  // again, and the second cursor-left cancels that. The cursor ends on column 80, not 79.
  s.Write(erase);
  EXPECT_EQ(s.RowText(1), std::string(78, '.') + "a ");
  EXPECT_EQ(s.Col(), 80);
  s.Write("c");
  EXPECT_EQ(s.RowText(1), std::string(78, '.') + "ac") << "the next key goes where b was";

  // Across the wrap: d on row 2, then erase d, c and a.
  s.Write("d");
  ASSERT_EQ(s.At(2, 1).ch, 'd');
  // The first round blanks d and stays in column 1 of row 2. The second steps back across the wrap
  // to column 80 of row 1 and blanks c; the third blanks a in column 79 and leaves the cursor
  // there.
  for (int i = 0; i < 3; ++i) s.Write(erase);
  EXPECT_EQ(s.RowText(1), std::string(78, '.') + "  ");
  EXPECT_EQ(s.RowText(2), Padded(""));
  EXPECT_EQ(s.Row(), 1);
  EXPECT_EQ(s.Col(), 79);

  // A row begun by a line end is no continuation: cursor-left stops in its column 1.
  Screen t;
  // The carriage return absorbs the pending wrap, so row 2 is begun by a line end although row 1
  // is full. Cursor-left has nowhere to go and X lands in column 1.
  t.Write(std::string(80, '.') + "\r" + "\x1dX");
  EXPECT_EQ(t.RowText(1), std::string(80, '.'));
  EXPECT_EQ(t.At(2, 1).ch, 'X');

  // A continued row keeps knowing it as the window scrolls.
  Screen u;
  // With three rows, the two line feeds lead to row 3, where the dots go. The e scrolls them to
  // row 2, and the last line feed scrolls again, leaving the dots on row 1 and e on row 2.
  u.SetWindow(1, 3);
  u.Write("\n\n" + std::string(80, '.') + "e\n");  // rows 2 and 3, then one scroll
  ASSERT_EQ(u.At(2, 1).ch, 'e');
  // Just right of the e, so the first erase removes it and the second has to cross back to column
  // 80 of row 1.
  u.Locate(2, 2);
  u.Write(erase + erase);
  EXPECT_EQ(u.At(2, 1).ch, ' ');
  EXPECT_EQ(u.At(1, 80).ch, ' ');
}

TEST(ScreenTest, ClearingAgainClearsWhatWasWrittenSinceAndTakesTheNewColour) {
  Screen s;
  s.SetWindow(1, 23);
  s.ClearWindow();
  s.ClearWindow();  // still blank: the same screen either way
  Screen once;
  once.SetWindow(1, 23);
  once.ClearWindow();
  // Equality covers the whole screen, so a repeated clear must leave no trace in its state.
  EXPECT_TRUE(s == once);
  s.Write("text");
  s.ClearWindow();
  EXPECT_EQ(s.RowText(1), Padded(""));
  s.SetColor(14, 1);
  // The rows are already blank, but their attributes are still those of the old colour, so this
  // clear may not be skipped.
  s.ClearWindow();
  EXPECT_EQ(s.At(5, 5).attr, Attr(14, 1)) << "a clear in another colour clears again";
  // Scrolling and a new window are writes too.
  s.SetColor(7, 0);
  s.ClearWindow();
  s.Locate(23, 1);
  // The line feed on row 23 scrolls the text to row 22, where the next clear has to find it.
  s.Write("bottom\n");
  s.ClearWindow();
  EXPECT_EQ(s.RowText(22), Padded(""));
  s.SetWindow(1, 25);
  s.Locate(25, 1);
  s.Write("status");
  s.SetWindow(1, 23);
  s.ClearWindow();
  EXPECT_EQ(s.RowText(25), Padded("status")) << "rows outside the window stay";
  // The smaller window was just cleared, yet widening it brings in row 25 with text on it, so the
  // next clear has work to do again.
  s.SetWindow(1, 25);
  s.ClearWindow();
  EXPECT_EQ(s.RowText(25), Padded(""));
}

TEST(ScreenTest, LocateCancelsAPendingWrap) {
  Screen s;
  s.Write(std::string(kScreenCols, 'x'));
  s.Locate(5, 5);
  s.Write("z");
  EXPECT_EQ(s.At(5, 5).ch, 'z');
  // Row 2 is where the cancelled wrap would have led.
  EXPECT_EQ(s.RowText(2), Padded(""));
  EXPECT_EQ(s.Row(), 5);
  EXPECT_EQ(s.Col(), 6);
}

TEST(ScreenTest, BottomOfTheWindowScrollsOnlyTheWindow) {
  Screen s = Lettered();
  s.SetWindow(1, 23);
  s.Locate(23, 1);
  // The colour is set before the carriage return because the scroll fills the new bottom row with
  // it. Column 80, which "new" does not reach, shows that colour.
  s.SetColor(15, 1);
  s.Write("\rnew");
  // Rows 2-23 moved up one; the new bottom row is blank in the current colour.
  for (int row = 1; row <= 21; ++row) EXPECT_EQ(s.RowText(row), LetterRow(row + 1)) << row;
  EXPECT_EQ(s.RowText(22), LetterRow(23));
  EXPECT_EQ(s.RowText(23), Padded("new"));
  EXPECT_EQ(s.At(23, 80), (Cell{' ', Attr(15, 1)}));
  EXPECT_EQ(s.RowText(24), LetterRow(24));
  EXPECT_EQ(s.RowText(25), LetterRow(25));
  EXPECT_EQ(s.Row(), 23);
  EXPECT_EQ(s.Col(), 4);
}

TEST(ScreenTest, PendingWrapAtTheWindowBottomScrollsOnlyWhenTaken) {
  Screen s = Lettered();
  s.SetWindow(1, 23);
  s.Locate(23, 80);
  // The glyph fills the last cell of the window and only leaves a wrap pending. The scroll comes
  // with b, which carries a up to row 22.
  s.Write("a");
  EXPECT_EQ(s.RowText(1), LetterRow(1)) << "column 80 alone does not scroll";
  s.Write("b");
  EXPECT_EQ(s.RowText(1), LetterRow(2));
  EXPECT_EQ(s.At(22, 80).ch, 'a');
  EXPECT_EQ(s.RowText(23), Padded("b"));
  EXPECT_EQ(s.RowText(24), LetterRow(24));
}

TEST(ScreenTest, RowsBelowTheWindowNeverScroll) {
  // Built with its window already set, so that it can be const and serve as the untouched picture
  // to compare with.
  const Screen before = [] {
    Screen s = Lettered();
    s.SetWindow(1, 23);
    return s;
  }();
  Screen s = before;
  s.Locate(25, 80);
  s.Write("Z");
  EXPECT_EQ(s.Row(), 25);
  EXPECT_EQ(s.Col(), 80);
  // On the last screen row, below the window, there is no row to go to: line ends return the
  // cursor to column 1 but neither move it down nor scroll.
  s.Write("\r\n");
  s.Locate(24, 1);
  s.Write("\r");
  EXPECT_EQ(s.Row(), 25) << "a new line on row 24 goes to row 25";
  s.Write("\r");
  EXPECT_EQ(s.Row(), 25);
  EXPECT_EQ(s.Col(), 1);
  for (int row = 1; row <= 24; ++row) EXPECT_EQ(s.RowText(row), before.RowText(row)) << row;
  EXPECT_EQ(s.RowText(25), LetterRow(25).substr(0, 79) + "Z");
}

TEST(ScreenTest, RowsAboveAMiddleWindowNeverScroll) {
  Screen s = Lettered();
  s.SetWindow(5, 10);
  s.Locate(3, 1);
  // Rows 3 and 4 are above the window: the cursor walks down into it, then it scrolls.
  s.Write("\r\r\r\r\r\r\r\r\r");
  EXPECT_EQ(s.Row(), 10);
  for (int row = 1; row <= 4; ++row) EXPECT_EQ(s.RowText(row), LetterRow(row)) << row;
  EXPECT_EQ(s.RowText(5), LetterRow(7));
  EXPECT_EQ(s.RowText(8), LetterRow(10));
  EXPECT_EQ(s.RowText(9), Padded(""));
  EXPECT_EQ(s.RowText(10), Padded(""));
  for (int row = 11; row <= 25; ++row) EXPECT_EQ(s.RowText(row), LetterRow(row)) << row;
}

TEST(ScreenTest, ClearWindowClearsOnlyItsRowsInTheCurrentColour) {
  Screen s = Lettered();
  s.SetWindow(5, 10);
  s.SetColor(0, 7);
  // Outside the window, so the cursor checks below prove that the clear moves it to the window's
  // first row.
  s.Locate(20, 20);
  s.ClearWindow();
  for (int row = 1; row <= kScreenRows; ++row) {
    const bool inside = row >= 5 && row <= 10;
    EXPECT_EQ(s.RowText(row), inside ? Padded("") : LetterRow(row)) << row;
    EXPECT_EQ(s.At(row, 40).attr, inside ? Attr(0, 7) : Attr(7, 0)) << row;
  }
  EXPECT_EQ(s.Row(), 5);
  EXPECT_EQ(s.Col(), 1);
}

TEST(ScreenTest, ClearAllClearsEveryRowAndKeepsTheWindow) {
  Screen s = Lettered();
  s.SetWindow(5, 10);
  s.SetColor(15, 4);
  s.Locate(20, 20);
  s.ClearAll();
  for (int row = 1; row <= kScreenRows; ++row)
    for (int col = 1; col <= kScreenCols; ++col)
      ASSERT_EQ(s.At(row, col), (Cell{' ', Attr(15, 4)})) << row << "," << col;
  // The cursor goes to the top of the screen, not to the window's top row 5 as after ClearWindow.
  EXPECT_EQ(s.Row(), 1);
  EXPECT_EQ(s.Col(), 1);
  EXPECT_EQ(s.WindowTop(), 5);
  EXPECT_EQ(s.WindowBottom(), 10);
}

TEST(ScreenTest, LocateClampsToTheScreen) {
  struct Case {
    int row, col, want_row, want_col;
  };
  // Row and column are clamped independently: (-7, 40) becomes (1, 40), keeping the valid column.
  const Case cases[] = {
      {1, 1, 1, 1},      {25, 80, 25, 80}, {0, 0, 1, 1},     {-7, 40, 1, 40},
      {12, 81, 12, 80},  {26, 1, 25, 1},   {99, 999, 25, 80}, {13, -1, 13, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "Locate(" << c.row << ", " << c.col << ")");
    Screen s;
    s.Locate(c.row, c.col);
    EXPECT_EQ(s.Row(), c.want_row);
    EXPECT_EQ(s.Col(), c.want_col);
  }
}

TEST(ScreenTest, SetWindowClampsToTheScreen) {
  struct Case {
    int top, bottom, want_top, want_bottom;
  };
  // A bottom above the top is raised to it, so (10, 5) gives the one-row window 10 to 10. Both
  // ends are held to the screen, so (30, 40) becomes 25 to 25.
  const Case cases[] = {
      {1, 23, 1, 23}, {0, 30, 1, 25}, {10, 5, 10, 10}, {30, 40, 25, 25}, {24, 24, 24, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "SetWindow(" << c.top << ", " << c.bottom << ")");
    Screen s;
    s.SetWindow(c.top, c.bottom);
    EXPECT_EQ(s.WindowTop(), c.want_top);
    EXPECT_EQ(s.WindowBottom(), c.want_bottom);
  }
}

TEST(ScreenTest, EqualityComparesTheWholeScreen) {
  Screen base = Lettered();
  base.Locate(10, 10);
  EXPECT_EQ(base, Screen(base));

  // The same writes give equal screens.
  Screen again = Lettered();
  again.Locate(10, 10);
  EXPECT_EQ(base, again);

  struct Change {
    const char* name;
    std::function<void(Screen&)> apply;
  };
  // Each change should differ from the base in one respect only; those that write a glyph
  // therefore put the cursor back at (10, 10). Otherwise the cursor alone would make the screens
  // unequal and hide a missed comparison.
  const std::vector<Change> changes = {
      {"one glyph", [](Screen& s) { s.Locate(25, 80); s.Write("!"); s.Locate(10, 10); }},
      {"one attribute", [](Screen& s) {
         s.Locate(7, 3);
         s.SetColor(7, 1);
         s.Write("G");  // row 7 already holds 'G' here
         // Restoring the colour leaves the attribute of the cell at row 7, column 3 as the only
         // difference.
         s.SetColor(7, 0);
         s.Locate(10, 10);
       }},
      {"cursor row", [](Screen& s) { s.Locate(11, 10); }},
      {"cursor column", [](Screen& s) { s.Locate(10, 11); }},
      {"cursor visibility", [](Screen& s) { s.ShowCursor(false); }},
      {"colour", [](Screen& s) { s.SetColor(7, 1); }},
      {"window", [](Screen& s) { s.SetWindow(1, 23); }},
      {"bells", [](Screen& s) { s.Write("\a"); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    // A fresh copy each time, so that changes do not add up and cover for one another.
    Screen changed = base;
    change.apply(changed);
    EXPECT_NE(changed, base);
  }
}

}  // namespace
}  // namespace brtr
