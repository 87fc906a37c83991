// The screen model's teletype rules: glyphs, line ends, bell, scrolling inside the text window.
#include "screen/screen.h"

#include <algorithm>

namespace brtr {

// Bytes become cells at the cursor in the current colour. Write passes each byte to Put, which
// obeys the control bytes and may wrap or scroll, while WriteInRow draws them all as glyphs and
// stops at the row's end. Both share the cursor and wrap_pending_, which delays the wrap until
// another glyph comes.
Screen::Screen() = default;

void Screen::Locate(int row, int col) {
  row_ = std::clamp(row, 1, kScreenRows);
  col_ = std::clamp(col, 1, kScreenCols);
  wrap_pending_ = false;
}

void Screen::SetWindow(int top, int bottom) {
  top = std::clamp(top, 1, kScreenRows);
  // The bottom is never above the top: SetWindow(30, 5) gives the single row 25.
  bottom = std::clamp(bottom, top, kScreenRows);
  if (top != top_ || bottom != bottom_) window_blank_ = false;
  top_ = top;
  bottom_ = bottom;
}

void Screen::ClearWindow() {
  if (!window_blank_ || blank_attr_ != color_) {
    grid_.ClearRows(top_, bottom_, color_);
    window_blank_ = true;
    blank_attr_ = color_;
  }
  Locate(top_, 1);
}

bool Screen::operator==(const Screen& other) const {
  return grid_ == other.grid_ && row_ == other.row_ && col_ == other.col_ &&
         wrap_pending_ == other.wrap_pending_ && cursor_visible_ == other.cursor_visible_ &&
         color_ == other.color_ && top_ == other.top_ && bottom_ == other.bottom_ && bells_ == other.bells_;
}

void Screen::ClearAll() {
  grid_.ClearRows(1, kScreenRows, color_);
  Locate(1, 1);
}

void Screen::ScrollWindow() {
  window_blank_ = false;
  grid_.ScrollUp(top_, bottom_, color_);
}

void Screen::NewLine() {
  wrap_pending_ = false;
  col_ = 1;
  // With a window of rows 1 to 23, row 23 scrolls and the cursor stays there, row 24 leads to 25,
  // and row 25 stays put.
  if (row_ == bottom_) {
    ScrollWindow();
  } else if (row_ < kScreenRows) {
    ++row_;
  }
  grid_.SetContinued(row_, false);
}

void Screen::Put(std::uint8_t byte) {
  switch (byte) {
    case 7:
      ++bells_;
      return;
    case 10:
    case 13:
      NewLine();
      return;
    case 29:
      if (wrap_pending_) {
        wrap_pending_ = false;
      } else if (col_ > 1) {
        --col_;
      } else if (grid_.Continued(row_) && row_ > top_) {
        // Going back stops at the window's top row, even if that row is marked continued.
        --row_;
        col_ = kScreenCols;
      }
      return;
    default:
      break;
  }
  if (wrap_pending_) {
    NewLine();
    // Must follow NewLine, which clears the mark. After 81 glyphs from column 1 the cursor is in
    // column 2 of the continued row; two cursor-lefts bring it to column 1, then to column 80
    // above.
    grid_.SetContinued(row_, true);
  }
  grid_.CellAt(row_, col_) = Cell{byte, color_};
  window_blank_ = false;
  if (col_ < kScreenCols) {
    ++col_;
  } else {
    wrap_pending_ = true;
  }
}

void Screen::WriteInRow(std::string_view bytes) {
  for (const char c : bytes) {
    if (wrap_pending_) return;
    grid_.CellAt(row_, col_) = Cell{static_cast<std::uint8_t>(c), color_};
    window_blank_ = false;
    if (col_ < kScreenCols) {
      ++col_;
    } else {
      wrap_pending_ = true;
    }
  }
}

void Screen::RestoreCursor(const CursorPlace& place) {
  Locate(place.row, place.col);
  // Locate drops the wrap, so it is put back afterwards, and only in column 80.
  wrap_pending_ = place.wrap_pending && col_ == kScreenCols;
}

void Screen::Write(std::string_view bytes) {
  for (char c : bytes) Put(static_cast<std::uint8_t>(c));
}

}  // namespace brtr
