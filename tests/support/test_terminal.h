// A small terminal for tests: it replays what the renderer sends to the sysop's terminal
// and keeps what a real one would show, so tests compare it with the screen model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "screen/screen.h"

namespace brtr {

// One character cell of the test terminal. A colour of -1 is the terminal's own default,
// which no PC colour equals: a cell counts as drawn only once an SGR has set both colours.
struct TermCell {
  std::uint8_t ch = ' ';  // code page 437 byte of the glyph shown
  int fg = -1;            // PC colour 0-15, or -1
  int bg = -1;
  bool operator==(const TermCell&) const = default;
};

// Understands exactly the renderer's repertoire: CUP (ESC[r;cH), SGR with 0, 30-37, 90-97,
// 40-47, 100-107, ED (ESC[2J), DECTCEM (ESC[?25h / ESC[?25l), BEL, and UTF-8 text that it
// maps back to code page 437. Anything else (another control byte or sequence, bad UTF-8,
// a code point with no CP437 byte, a CUP outside the terminal, a glyph written while the
// cursor waits at the right edge) is recorded as an error and otherwise ignored.
// The screen rows a terminal of `rows` rows shows, from its top row down: rows 1 to 25 from 25
// rows on; on a shorter one the status rows 24 and 25 at its bottom and, above them, the text
// window rows that fit, the top ones unless the cursor is below them.
std::vector<int> ShownRows(int rows, const Screen& screen);

class TestTerminal {
 public:
  TestTerminal(int rows, int cols);

  void Feed(std::string_view bytes);

  int Rows() const { return rows_; }
  int Cols() const { return cols_; }
  const TermCell& At(int row, int col) const;  // rows and columns from 1
  int Row() const { return row_; }
  int Col() const { return col_; }
  bool CursorVisible() const { return cursor_visible_; }
  unsigned Bells() const { return bells_; }
  // Every error seen so far, plus one if the bytes fed stop inside a sequence.
  std::vector<std::string> Errors() const;

  // True if the terminal shows `screen`: the rows ShownRows names, as many columns as fit (byte 0 shows
  // as a space), the cursor at the screen's cursor clamped into the terminal, its visibility,
  // and no errors. Otherwise false, with the first difference in `why`.
  bool Matches(const Screen& screen, std::string* why) const;
  // True if every cell outside the 80x25 area is blank in the terminal's default colours.
  bool OutsideBlank(std::string* why) const;
  // True if both terminals show the same cells, cursor and cursor visibility.
  bool SameDisplay(const TestTerminal& other, std::string* why) const;

 private:
  enum class State { kGround, kEscape, kCsi };

  void Byte(std::uint8_t byte);
  void Glyph(char32_t code_point);
  void Sequence(char final_byte);
  void Sgr();
  void Error(std::string message);

  int rows_;
  int cols_;
  std::vector<TermCell> cells_;
  int row_ = 1;
  int col_ = 1;
  bool at_edge_ = false;  // a glyph went into the last column; a real terminal would wrap next
  bool cursor_visible_ = true;
  int fg_ = -1;
  int bg_ = -1;
  unsigned bells_ = 0;
  std::vector<std::string> errors_;
  std::size_t offset_ = 0;  // bytes fed so far, to place errors

  State state_ = State::kGround;
  std::string params_;
  char32_t code_point_ = 0;
  int utf8_needed_ = 0;
  int utf8_length_ = 0;
};

}  // namespace brtr
