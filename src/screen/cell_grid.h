// The PC screen's cells as plain data: 25 rows of 80 glyphs with their colours, and which
// rows a wrap at the margin continued from the row above.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <string>

namespace brtr {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenCols = 80;

// PC text attribute: foreground in the low four bits, background in the high four
// (the blink bit is taken as a bright background, so 0 on 15 is black on bright white).
constexpr std::uint8_t Attr(int fg, int bg) {
  return static_cast<std::uint8_t>((fg & 15) | ((bg & 15) << 4));
}

struct Cell {
  std::uint8_t ch = ' ';  // code page 437 byte
  std::uint8_t attr = Attr(7, 0);
  bool operator==(const Cell&) const = default;
};

// Rows and columns count from 1, as on the PC.
class CellGrid {
 public:
  const Cell& At(int row, int col) const {
    assert(row >= 1 && row <= kScreenRows && col >= 1 && col <= kScreenCols);
    return cells_[(row - 1) * kScreenCols + (col - 1)];
  }
  Cell& CellAt(int row, int col) { return cells_[(row - 1) * kScreenCols + (col - 1)]; }
  // The row's 80 cells, column 1 first.
  const Cell* RowCells(int row) const {
    assert(row >= 1 && row <= kScreenRows);
    return &cells_[(row - 1) * kScreenCols];
  }
  std::string RowText(int row) const;  // the row's 80 bytes

  // The text of the row goes on from the row above, through a wrap at the margin.
  bool Continued(int row) const { return continued_[row - 1]; }
  void SetContinued(int row, bool continued) { continued_[row - 1] = continued; }

  // Rows `first` to `last` blank in the attribute, none of them continued.
  void ClearRows(int first, int last, std::uint8_t attr);
  // Rows `top` to `bottom` move up one, the row above `top` unchanged; the bottom row blank.
  void ScrollUp(int top, int bottom, std::uint8_t attr);

  bool operator==(const CellGrid&) const = default;

 private:
  std::array<Cell, kScreenRows * kScreenCols> cells_{};
  std::array<bool, kScreenRows> continued_{};
};

}  // namespace brtr
