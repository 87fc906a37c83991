// Tests of the caller's cursor as the bytes sent move it: the start of an empty line, and the
// erase that fits where it stands.
#include "terminal/caller_cursor.h"

#include <string>

#include <gtest/gtest.h>

namespace brtr {
namespace {

// Checks the tracking of the caller's cursor that decides how an erase must be drawn. Each case
// feeds its bytes to a fresh cursor in one Note call, then asks whether it stands at the start of
// an empty line and which erase fits there. The two answers are independent: after "abc\r" the
// row-start erase fits, yet the text still on the row keeps it from being a line start.
TEST(CallerCursor, FollowsTheBytesSentToTellTheStartOfAnEmptyLineAndTheEraseThatFits) {
  struct Case {
    const char* what;
    std::string sent;
    bool at_line_start;
    std::string_view ansi_erase;
  };
  const std::string full_row(80, 'x');
  const Case cases[] = {
      {"nothing sent yet", "", true, kRemoteRowStartErase},
      {"text", "abc", false, kRemoteErase},
      {"a line feed", "abc\r\n", true, kRemoteRowStartErase},
      {"a carriage return alone keeps the row's text", "abc\r", false, kRemoteRowStartErase},
      {"a bell writes nothing", "\r\n\a", true, kRemoteRowStartErase},
      {"a glyph in the last column waits past it", full_row, false, kRemoteMarginErase},
      {"the next glyph wraps to column 2", full_row + "y", false, kRemoteErase},
      {"a backspace from past the last column", full_row + "\b", false, kRemoteErase},
      {"erasing to the row's end from past the last column", full_row + "\x1b[K", false, kRemoteErase},
      {"a cursor home", "abc\x1b[H", true, kRemoteRowStartErase},
      {"a cursor placed in column 80, then a glyph", "\x1b[5;80Hz", false, kRemoteMarginErase},
      {"a colour code writes nothing", "\r\n\x1b[1;33;40m", true, kRemoteRowStartErase},
      {"cursor forward stops at column 80", "\r\x1b[200C", true, kRemoteErase},
      {"cursor back stops at column 1", "ab\x1b[9D", false, kRemoteRowStartErase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CallerCursor cursor;
    cursor.Note(c.sent);
    // What was written on the row decides this, not the column: cursor forward to column 80 on an
    // empty row still counts as a line start.
    EXPECT_EQ(cursor.AtLineStart(), c.at_line_start);
    EXPECT_EQ(cursor.Erase(true), c.ansi_erase);
    // A terminal without ANSI always erases with backspace, blank, backspace.
    EXPECT_EQ(cursor.Erase(false), kRemoteErase);
  }
}

// Forget makes the place unknown, so the answer is no even though the bytes before it ended a
// line. The next line feed makes it known again.
TEST(CallerCursor, OnceForgottenAPlaceIsNotTakenAsALineStart) {
  CallerCursor cursor;
  cursor.Note("\r\n");
  cursor.Forget();
  EXPECT_FALSE(cursor.AtLineStart());
  cursor.Note("\n");
  EXPECT_TRUE(cursor.AtLineStart());
}

}  // namespace
}  // namespace brtr
