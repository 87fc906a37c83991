// The caller's screen as an 80x25 ANSI terminal that shows what the door sent.
#include "support/caller_screen.h"

#include <algorithm>
#include <cstdlib>

namespace brtr::test {
namespace {

// ANSI colour number of each PC colour index 0-7 (the PC orders blue-green-red).
constexpr int kPcOfAnsi[] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

void CallerScreen::Feed(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char b = bytes[i];
    if (b == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7e)) ++end;
      if (end >= bytes.size()) return;
      Sequence(bytes.substr(i + 2, end - i - 1));
      i = end;
    } else if (b == '\r') {
      col_ = 0;
      wrap_pending_ = false;
    } else if (b == '\n') {
      LineFeed();
    } else if (b == '\b') {
      // From past the last column xterm steps back from the last column itself: the cursor
      // lands on column 79 (reverse wrap, off by default, aside).
      wrap_pending_ = false;
      if (col_ > 0) --col_;
    } else if (b == '\a' || b == '\0') {
    } else {
      Glyph(b);
    }
  }
}

void CallerScreen::Glyph(char b) {
  if (wrap_pending_) {
    wrap_pending_ = false;
    col_ = 0;
    LineFeed();
  }
  cells_[row_][col_] = Cell{static_cast<std::uint8_t>(b), attr_};
  if (col_ < kScreenCols - 1) {
    ++col_;
  } else {
    wrap_pending_ = true;
  }
}

void CallerScreen::LineFeed() {
  wrap_pending_ = false;
  if (row_ < kScreenRows - 1) {
    ++row_;
    return;
  }
  std::rotate(cells_.begin(), cells_.begin() + 1, cells_.end());
  cells_.back() = {};
}

// `code` is the sequence after ESC [, its final byte included.
void CallerScreen::Sequence(std::string_view code) {
  const char final_byte = code.back();
  const std::string params(code.substr(0, code.size() - 1));
  if (final_byte == 'J' && params == "2") {
    cells_ = {};
  } else if (final_byte == 'H') {
    const std::size_t semicolon = params.find(';');
    const int row = params.empty() ? 1 : std::atoi(params.c_str());
    const int col = semicolon == std::string::npos ? 1 : std::atoi(params.c_str() + semicolon + 1);
    row_ = std::clamp(row, 1, kScreenRows) - 1;
    col_ = std::clamp(col, 1, kScreenCols) - 1;
    wrap_pending_ = false;
  } else if (final_byte == 'A' || final_byte == 'C' || final_byte == 'D') {
    const int n = std::max(1, std::atoi(params.c_str()));
    if (final_byte == 'A') row_ = std::max(row_ - n, 0);
    if (final_byte == 'C') col_ = std::min(col_ + n, kScreenCols - 1);
    if (final_byte == 'D') col_ = std::max(col_ - n, 0);
    wrap_pending_ = false;
  } else if (final_byte == 'K' && params.empty()) {
    for (int col = col_; col < kScreenCols; ++col) cells_[row_][col] = Cell{};
    wrap_pending_ = false;
  } else if (final_byte == 'm') {
    // The door's colours: "1;3x;40" bright foreground on black, "0" the terminal's own.
    int fg = 7;
    bool bright = false;
    std::size_t at = 0;
    while (at <= params.size()) {
      const std::size_t next = std::min(params.find(';', at), params.size());
      const int n = std::atoi(params.substr(at, next - at).c_str());
      if (n == 0) {
        fg = 7;
        bright = false;
      } else if (n == 1) {
        bright = true;
      } else if (n >= 30 && n <= 37) {
        fg = kPcOfAnsi[n - 30];
      }
      at = next + 1;
    }
    attr_ = Attr(fg + (bright ? 8 : 0), 0);
  }
}

std::string CallerScreen::RowText(int row) const {
  std::string text;
  for (const Cell& cell : cells_[row - 1]) text += static_cast<char>(cell.ch == 0 ? ' ' : cell.ch);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

int CallerScreen::RowOf(std::string_view text) const {
  for (int row = 1; row <= kScreenRows; ++row)
    if (RowText(row).find(text) != std::string::npos) return row;
  return 0;
}

}  // namespace brtr::test
