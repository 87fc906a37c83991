// Where the caller's cursor stands, as an xterm-like terminal of 80 columns moves it.
#include "terminal/caller_cursor.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "screen/screen.h"

namespace brtr {
namespace {

constexpr char kEscape = 27;

}  // namespace

// A sequence must arrive whole in one call, since no parse state is kept between calls; only the
// column and the line-start flag carry over.
void CallerCursor::Note(std::string_view bytes) {
  constexpr int kPastLast = kScreenCols;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char b = bytes[i];
    if (b == kEscape && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7e)) ++end;
      const char final_byte = end < bytes.size() ? bytes[end] : '\0';
      const std::string_view params = bytes.substr(i + 2, end - i - 2);
      // An absent or zero count moves by one: ESC[C gives n = 1, ESC[79C gives 79.
      const int n = std::max(1, std::atoi(std::string(params).c_str()));
      if (final_byte == 'H') {
        at_line_start_ = true;
        const std::size_t semicolon = params.find(';');
        const int col = semicolon == std::string_view::npos ? 1 : std::atoi(std::string(params.substr(semicolon + 1)).c_str());
        // Columns arrive counted from 1 and are kept from 0: ESC[5;12H stores 11.
        col_ = std::clamp(col, 1, kScreenCols) - 1;
      } else if (final_byte == 'C') {
        // A pending wrap counts as column 79 before the move, so the cursor stays there.
        col_ = std::min(std::min(col_, kPastLast - 1) + n, kScreenCols - 1);
      } else if (final_byte == 'D') {
        col_ = std::max(std::min(col_, kPastLast - 1) - n, 0);
      } else if (final_byte == 'K' && col_ == kPastLast) {
        col_ = kScreenCols - 1;
      }
      // The loop's own increment then steps past the final byte.
      i = end;
      continue;
    }
    if (b == '\n') {
      at_line_start_ = true;
    } else if (b != '\r' && b != '\a') {
      at_line_start_ = false;
    }
    if (b == '\r') {
      col_ = 0;
    } else if (b == '\b') {
      // From past the last column a backspace lands on column 79, as xterm moves it.
      col_ = col_ == kPastLast ? kScreenCols - 2 : std::max(col_ - 1, 0);
    } else if (b == '\n') {
      col_ = std::min(col_, kScreenCols - 1);
    } else if (static_cast<unsigned char>(b) >= 0x20 && b != 0x7f) {
      // From 80 the character wraps into column 0 of the next row, leaving the cursor at 1.
      col_ = col_ == kPastLast ? 1 : col_ + 1;
    }
  }
}

// Only picks the bytes; the column follows once they pass through Note.
std::string_view CallerCursor::Erase(bool ansi) const {
  if (ansi && col_ == kScreenCols) return kRemoteMarginErase;
  if (ansi && col_ == 0) return kRemoteRowStartErase;
  return kRemoteErase;
}

}  // namespace brtr
