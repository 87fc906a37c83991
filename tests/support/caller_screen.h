// The caller's screen as an xterm-like ANSI terminal of 80x25 shows what the door sent: for
// tests that look at the caller's picture, not at the bytes.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "screen/screen.h"

namespace brtr::test {

// Glyphs wrap at the right margin as xterm wraps them: a glyph in the last column leaves the
// cursor there with a wrap pending, taken by the next glyph, dropped by a carriage return, a
// backspace (which then lands on column 79) or a cursor move. A line feed at the bottom row
// scrolls, a bell is ignored. Of the control sequences: ESC [ 2 J erases without moving the
// cursor (only ANSI.SYS homes it), ESC [ H and ESC [ r ; c H move it, ESC [ n A / C / D move
// it up, right and left, ESC [ K erases to the end of the row, ESC [ ... m sets the door's
// bright colours on black.
class CallerScreen {
 public:
  CallerScreen() = default;
  explicit CallerScreen(std::string_view bytes) { Feed(bytes); }
  void Feed(std::string_view bytes);

  const Cell& At(int row, int col) const { return cells_[row - 1][col - 1]; }
  std::string RowText(int row) const;  // without trailing blanks
  int Row() const { return row_ + 1; }
  int Col() const { return col_ + 1; }
  // The screen row that holds `text`, or 0.
  int RowOf(std::string_view text) const;

 private:
  void Glyph(char b);
  void LineFeed();
  void Sequence(std::string_view code);

  std::array<std::array<Cell, kScreenCols>, kScreenRows> cells_{};
  int row_ = 0;
  int col_ = 0;
  bool wrap_pending_ = false;
  std::uint8_t attr_ = Attr(7, 0);
};

}  // namespace brtr::test
