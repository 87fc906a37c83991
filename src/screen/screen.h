// The PC's 80x25 colour text screen as plain data: what the sysop's console shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "screen/cell_grid.h"

namespace brtr {

// Rows and columns count from 1, as on the PC. Writing follows the PC's teletype rules:
// every byte is a glyph at the cursor except bell (7), line feed (10), carriage return (13),
// which both start the next row, and cursor-left (29). A glyph in column 80 leaves the
// cursor there with a wrap pending, taken by the next glyph. Cursor-left undoes that: with a
// wrap pending it only cancels it (the cursor is on the last glyph), and in column 1 of a row
// that a wrap continued it goes back to column 80 of the row before, so erasing a line typed
// past the margin erases what was typed. Rows of the text window scroll at its bottom row;
// rows outside it never scroll.
class Screen {
 public:
  // Where the cursor stands, with a wrap that the next glyph would take.
  struct CursorPlace {
    int row = 1;
    int col = 1;
    bool wrap_pending = false;
  };

  Screen();

  const Cell& At(int row, int col) const { return grid_.At(row, col); }
  // The row's 80 cells, column 1 first.
  const Cell* RowCells(int row) const { return grid_.RowCells(row); }
  std::string RowText(int row) const { return grid_.RowText(row); }  // the row's 80 bytes
  int Row() const { return row_; }
  int Col() const { return col_; }
  bool CursorVisible() const { return cursor_visible_; }
  std::uint8_t Color() const { return color_; }
  int WindowTop() const { return top_; }
  int WindowBottom() const { return bottom_; }
  unsigned Bells() const { return bells_; }

  void SetColor(int fg, int bg) { color_ = Attr(fg, bg); }
  void SetAttr(std::uint8_t attr) { color_ = attr; }
  void Locate(int row, int col);  // clamped to the screen
  void ShowCursor(bool visible) { cursor_visible_ = visible; }
  void SetWindow(int top, int bottom);  // the rows that scroll
  void ClearWindow();                    // the window's rows, cursor to its top left
  void ClearAll();                       // every row, cursor to row 1, column 1
  void Write(std::string_view bytes);
  void Put(std::uint8_t byte);
  // Every byte as a glyph, from the cursor to the row's last column and no further: a row
  // written this way never wraps and never scrolls.
  void WriteInRow(std::string_view bytes);
  CursorPlace SaveCursor() const { return CursorPlace{row_, col_, wrap_pending_}; }
  void RestoreCursor(const CursorPlace& place);
  void NewLine();  // column 1 of the next row, scrolling the window at its bottom

  // The same picture and the same state: what the screen shows and how it goes on writing.
  bool operator==(const Screen& other) const;

 private:
  void ScrollWindow();

  CellGrid grid_;
  // The text window is blank in this colour since it was last cleared: clearing it again (the
  // door clears the screen for every ad it writes to the bulletins) only moves the cursor.
  bool window_blank_ = false;
  std::uint8_t blank_attr_ = 0;
  int row_ = 1;
  int col_ = 1;
  bool wrap_pending_ = false;
  bool cursor_visible_ = true;
  std::uint8_t color_ = Attr(7, 0);
  int top_ = 1;
  int bottom_ = kScreenRows;
  unsigned bells_ = 0;
};

}  // namespace brtr
