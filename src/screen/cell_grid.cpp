// The PC screen's cells: rows read as text, cleared and scrolled.
#include "screen/cell_grid.h"

namespace brtr {

std::string CellGrid::RowText(int row) const {
  std::string text(kScreenCols, ' ');
  for (int col = 1; col <= kScreenCols; ++col) text[col - 1] = static_cast<char>(At(row, col).ch);
  return text;
}

void CellGrid::ClearRows(int first, int last, std::uint8_t attr) {
  const Cell blank{' ', attr};
  for (int row = first; row <= last; ++row) {
    for (int col = 1; col <= kScreenCols; ++col) CellAt(row, col) = blank;
    continued_[row - 1] = false;
  }
}

void CellGrid::ScrollUp(int top, int bottom, std::uint8_t attr) {
  // Works downward so that each row is copied up before it is overwritten.
  for (int row = top; row < bottom; ++row) {
    for (int col = 1; col <= kScreenCols; ++col) CellAt(row, col) = CellAt(row + 1, col);
    // The flags are indexed from 0: with row 5, index 5 holds row 6's flag, which moves to row 5.
    continued_[row - 1] = continued_[row];
  }
  // With top equal to bottom, this clearing is the whole scroll.
  ClearRows(bottom, bottom, attr);
}

}  // namespace brtr
