// Draws the screen model on a terminal: a pure function from two screens to bytes.
#pragma once

#include <string>

#include "screen/screen.h"

namespace brtr {

struct TerminalSize {
  int rows = kScreenRows;
  int cols = kScreenCols;
};

// Where a screen stands on a terminal. On one of 25 rows or more the 80x25 screen sits at the
// top left. A shorter terminal keeps its bottom two rows for the status rows 24 and 25 and
// shows, above them, as many rows of the text window as fit: its top rows while the cursor is
// among them, else the rows ending at the cursor's, so the line being typed is always seen.
// A narrower terminal shows the left columns.
class ScreenLayout {
 public:
  ScreenLayout(const Screen& screen, TerminalSize size);
  int Rows() const { return rows_; }  // terminal rows drawn on
  int Cols() const { return cols_; }
  int ScreenRow(int terminal_row) const;  // the screen row shown on a terminal row
  int CursorRow() const { return cursor_row_; }  // where the terminal's cursor goes
  int CursorCol() const { return cursor_col_; }

 private:
  int rows_;
  int cols_;
  int text_rows_;   // terminal rows that show text window rows; the rest show status rows
  int first_text_;  // the first text window row shown
  int cursor_row_;
  int cursor_col_;
};

// Bytes that turn a terminal showing `prev` into one showing `next`: only the cells that
// changed, PC colours as SGR codes, CP437 as UTF-8, then the cursor and its visibility.
// What does not fit on the terminal is left out (see ScreenLayout).
std::string RenderDiff(const Screen& prev, const Screen& next, TerminalSize size);

// Bytes that draw `next` on a terminal in any state: blank it, then draw every cell.
std::string RenderFull(const Screen& next, TerminalSize size);

}  // namespace brtr
