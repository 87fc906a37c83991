// The screen model's teletype rules: glyphs, line ends, bell, scrolling inside the text window.
#include "screen/screen.h"

#include <algorithm>
#include <cassert>

namespace brtr {

Screen::Screen() = default;

const Cell& Screen::At(int row, int col) const {
  assert(row >= 1 && row <= kScreenRows && col >= 1 && col <= kScreenCols);
  return cells_[(row - 1) * kScreenCols + (col - 1)];
}

const Cell* Screen::RowCells(int row) const {
  assert(row >= 1 && row <= kScreenRows);
  return &cells_[(row - 1) * kScreenCols];
}

std::string Screen::RowText(int row) const {
  std::string text(kScreenCols, ' ');
  for (int col = 1; col <= kScreenCols; ++col) text[col - 1] = static_cast<char>(At(row, col).ch);
  return text;
}

void Screen::Locate(int row, int col) {
  row_ = std::clamp(row, 1, kScreenRows);
  col_ = std::clamp(col, 1, kScreenCols);
  wrap_pending_ = false;
}

void Screen::SetWindow(int top, int bottom) {
  top = std::clamp(top, 1, kScreenRows);
  bottom = std::clamp(bottom, top, kScreenRows);
  if (top != top_ || bottom != bottom_) window_blank_ = false;
  top_ = top;
  bottom_ = bottom;
}

void Screen::ClearRows(int first, int last) {
  const Cell blank{' ', color_};
  for (int row = first; row <= last; ++row) {
    for (int col = 1; col <= kScreenCols; ++col) CellAt(row, col) = blank;
    continued_[row - 1] = false;
  }
}

void Screen::ClearWindow() {
  if (!window_blank_ || blank_attr_ != color_) {
    ClearRows(top_, bottom_);
    window_blank_ = true;
    blank_attr_ = color_;
  }
  Locate(top_, 1);
}

bool Screen::operator==(const Screen& other) const {
  return cells_ == other.cells_ && continued_ == other.continued_ && row_ == other.row_ && col_ == other.col_ &&
         wrap_pending_ == other.wrap_pending_ && cursor_visible_ == other.cursor_visible_ &&
         color_ == other.color_ && top_ == other.top_ && bottom_ == other.bottom_ && bells_ == other.bells_;
}

void Screen::ClearAll() {
  ClearRows(1, kScreenRows);
  Locate(1, 1);
}

void Screen::ScrollWindow() {
  window_blank_ = false;
  for (int row = top_; row < bottom_; ++row) {
    for (int col = 1; col <= kScreenCols; ++col) CellAt(row, col) = CellAt(row + 1, col);
    continued_[row - 1] = continued_[row];
  }
  ClearRows(bottom_, bottom_);
}

void Screen::NewLine() {
  wrap_pending_ = false;
  col_ = 1;
  if (row_ == bottom_) {
    ScrollWindow();
  } else if (row_ < kScreenRows) {
    ++row_;
  }
  continued_[row_ - 1] = false;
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
      } else if (continued_[row_ - 1] && row_ > top_) {
        --row_;
        col_ = kScreenCols;
      }
      return;
    default:
      break;
  }
  if (wrap_pending_) {
    NewLine();
    continued_[row_ - 1] = true;
  }
  CellAt(row_, col_) = Cell{byte, color_};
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
    CellAt(row_, col_) = Cell{static_cast<std::uint8_t>(c), color_};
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
  wrap_pending_ = place.wrap_pending && col_ == kScreenCols;
}

void Screen::Write(std::string_view bytes) {
  for (char c : bytes) Put(static_cast<std::uint8_t>(c));
}

}  // namespace brtr
