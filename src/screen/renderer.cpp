// The renderer: the bytes that turn one screen into the next on an xterm-like terminal.
#include "screen/renderer.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "screen/cp437.h"

namespace brtr {
namespace {

// ANSI colour number of each PC colour (the PC orders blue-green-red, ANSI red-green-blue).
constexpr std::array<int, 8> kAnsiColor = {0, 4, 2, 6, 1, 5, 3, 7};

// Most bytes one cell can cost: CUP "ESC[25;80H" (8), SGR "ESC[0;97;107m" (12), a glyph (3).
constexpr std::size_t kMaxCellBytes = 8 + 12 + 3;
// Most bytes outside the cells: ESC[0m ESC[2J, a CUP, a DECTCEM, the bells.
constexpr std::size_t kMaxFrameBytes = 8 + 8 + 6 + 8;
// However many bells a drawing brings (a bell byte in a caller's name or an ad's text is
// rung every time it is shown), it rings once.
constexpr unsigned kMaxBells = 1;

void AppendNumber(std::string& out, int n) {
  char digits[12];
  int len = 0;
  do {
    digits[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (len > 0) out += digits[--len];
}

// ECMA-48 CUP: row and column count from 1.
void AppendCup(std::string& out, int row, int col) {
  out += "\x1b[";
  AppendNumber(out, row);
  out += ';';
  AppendNumber(out, col);
  out += 'H';
}

// A full SGR for a PC attribute; bright colours use the aixterm 90-97 / 100-107 codes.
void AppendSgr(std::string& out, std::uint8_t attr) {
  const int fg = attr & 15;
  const int bg = attr >> 4;
  out += "\x1b[0;";
  AppendNumber(out, (fg >= 8 ? 90 : 30) + kAnsiColor[fg & 7]);
  out += ';';
  AppendNumber(out, (bg >= 8 ? 100 : 40) + kAnsiColor[bg & 7]);
  out += 'm';
}

void AppendCursorVisibility(std::string& out, bool visible) {
  out += visible ? "\x1b[?25h" : "\x1b[?25l";
}

// Writes cells, tracking where the terminal cursor is and which attribute is set, so that
// CUP and SGR are sent only when they change something.
class CellWriter {
 public:
  explicit CellWriter(std::string& out) : out_(out) {}

  void SetCursor(int row, int col) {
    row_ = row;
    col_ = col;
  }

  void Put(int row, int col, const Cell& cell) {
    MoveTo(row, col);
    if (cell.attr != attr_) {
      AppendSgr(out_, cell.attr);
      attr_ = cell.attr;
    }
    out_ += Cp437ToUtf8(cell.ch);
    // Past the terminal's last column this names no cell and no cursor place, so the next
    // move is always a CUP: nothing relies on the terminal's autowrap.
    col_ = col + 1;
  }

  void MoveTo(int row, int col) {
    if (row == row_ && col == col_) return;
    AppendCup(out_, row, col);
    row_ = row;
    col_ = col;
  }

 private:
  std::string& out_;
  int row_ = 0;  // 0: not known
  int col_ = 0;
  int attr_ = -1;  // -1: not known
};

// Rows 24 and 25 of the screen: the sysop's status rows.
constexpr int kStatusRows = 2;
constexpr int kTextRows = kScreenRows - kStatusRows;

}  // namespace

ScreenLayout::ScreenLayout(const Screen& screen, TerminalSize size)
    : rows_(std::min(std::max(size.rows, 1), kScreenRows)),
      cols_(std::min(std::max(size.cols, 1), kScreenCols)),
      text_rows_(rows_ == kScreenRows ? kTextRows : std::max(rows_ - kStatusRows, 0)),
      first_text_(1) {
  // The text window's rows follow the cursor; the status rows themselves never move.
  const int cursor_text_row = std::min(screen.Row(), kTextRows);
  if (text_rows_ > 0) first_text_ = std::clamp(cursor_text_row - text_rows_ + 1, 1, kTextRows - text_rows_ + 1);
  cursor_col_ = std::clamp(screen.Col(), 1, cols_);
  if (screen.Row() <= kTextRows) {
    cursor_row_ = text_rows_ > 0 ? std::clamp(screen.Row() - first_text_ + 1, 1, text_rows_) : 1;
  } else {
    cursor_row_ = std::min(text_rows_ + screen.Row() - kTextRows, rows_);
  }
}

int ScreenLayout::ScreenRow(int terminal_row) const {
  if (terminal_row <= text_rows_) return first_text_ + terminal_row - 1;
  return kTextRows + terminal_row - text_rows_;
}

std::string RenderDiff(const Screen& prev, const Screen& next, TerminalSize size) {
  const ScreenLayout was(prev, size);
  const ScreenLayout now(next, size);
  std::string out;
  const bool bell = next.Bells() > prev.Bells();
  const bool moved = was.CursorRow() != now.CursorRow() || was.CursorCol() != now.CursorCol();
  const bool shown = prev.CursorVisible() != next.CursorVisible();

  CellWriter writer(out);
  // A terminal showing `prev` has its cursor at prev's cursor; the colours it has set are
  // not known, so the first changed cell always sets them.
  writer.SetCursor(was.CursorRow(), was.CursorCol());
  const auto cols = static_cast<std::size_t>(now.Cols());
  for (int row = 1; row <= now.Rows(); ++row) {
    // The cells a terminal row showed before, and the ones it must show now; most rows are
    // the same, and a row compares as a whole.
    const Cell* before = prev.RowCells(was.ScreenRow(row));
    const Cell* after = next.RowCells(now.ScreenRow(row));
    if (std::equal(before, before + cols, after)) continue;
    if (out.empty()) out.reserve(cols * kMaxCellBytes + kMaxFrameBytes);
    for (std::size_t col = 0; col < cols; ++col) {
      if (before[col] != after[col]) writer.Put(row, static_cast<int>(col) + 1, after[col]);
    }
  }
  if (out.empty() && !bell && !moved && !shown) return out;
  writer.MoveTo(now.CursorRow(), now.CursorCol());
  if (shown) AppendCursorVisibility(out, next.CursorVisible());
  if (bell) out.append(std::min(next.Bells() - prev.Bells(), kMaxBells), '\a');
  return out;
}

std::string RenderFull(const Screen& next, TerminalSize size) {
  const ScreenLayout layout(next, size);
  std::string out;
  out.reserve(static_cast<std::size_t>(layout.Rows() * layout.Cols()) * kMaxCellBytes + kMaxFrameBytes);
  // Default colours first, so the erase leaves the terminal's own blank everywhere.
  out += "\x1b[0m\x1b[2J";
  CellWriter writer(out);
  for (int row = 1; row <= layout.Rows(); ++row) {
    const Cell* cells = next.RowCells(layout.ScreenRow(row));
    for (int col = 1; col <= layout.Cols(); ++col) writer.Put(row, col, cells[col - 1]);
  }
  writer.MoveTo(layout.CursorRow(), layout.CursorCol());
  AppendCursorVisibility(out, next.CursorVisible());
  return out;
}

}  // namespace brtr
