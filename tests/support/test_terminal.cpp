// A small terminal for tests that replays what the renderer sends to the sysop's terminal.
#include "support/test_terminal.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdio>
#include <string>
#include <utility>

#include "screen/cp437.h"

namespace brtr {
namespace {

// PC colour of each ANSI colour number (red-green-blue order to the PC's blue-green-red).
constexpr std::array<int, 8> kPcColor = {0, 4, 2, 6, 1, 5, 3, 7};

// A colour of -1 in the text means the terminal's default, not a PC colour.
std::string Describe(const TermCell& cell) {
  char text[64];
  std::snprintf(text, sizeof text, "byte 0x%02X fg %d bg %d", cell.ch, cell.fg, cell.bg);
  return text;
}

std::string Where(int row, int col) {
  return "row " + std::to_string(row) + " col " + std::to_string(col);
}

// Callers that want only the verdict may pass a null `why`.
void Tell(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
}

// CSI parameters split at ';'. An empty parameter reads as -1 (the terminal's default).
struct Numbers {
  // "5;12" gives 5 and 12 with a count of 2, ";7" gives -1 and 7, and an empty string still gives
  // one parameter, -1. Run OnlyDigits first: any character but ';' is taken for a digit here.
  explicit Numbers(const std::string& params) {
    int value = -1;
    for (char c : params) {
      if (c == ';') {
        Add(value);
        value = -1;
      } else {
        // The first digit replaces the -1 marker, and the cap keeps a long run of digits from
        // overflowing: 99999 * 10 + 9 still fits an int.
        value = std::min((value < 0 ? 0 : value) * 10 + (c - '0'), 99999);
      }
    }
    Add(value);
  }
  // The count goes on past the sixteen stored values, so that Sgr can tell that some were dropped;
  // end() stops at the stored ones.
  void Add(int value) {
    if (count < static_cast<int>(values.size())) values[static_cast<std::size_t>(count)] = value;
    ++count;
  }
  const int* begin() const { return values.data(); }
  const int* end() const { return values.data() + std::min(count, static_cast<int>(values.size())); }

  // Unfilled slots hold 0, not -1, so check `count` before reading a slot as a parameter.
  std::array<int, 16> values{};
  int count = 0;
};

// An empty string passes, which lets ESC[H and ESC[m through; the '?' of a private mode does not.
bool OnlyDigits(const std::string& params) {
  return std::all_of(params.begin(), params.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == ';'; });
}

}  // namespace

TestTerminal::TestTerminal(int rows, int cols)
    : rows_(rows), cols_(cols), cells_(static_cast<std::size_t>(rows * cols)) {
  assert(rows >= 1 && cols >= 1);
}

// Cells lie row after row: on an 80-column terminal row 2, column 1 is index 80.
const TermCell& TestTerminal::At(int row, int col) const {
  assert(row >= 1 && row <= rows_ && col >= 1 && col <= cols_);
  return cells_[static_cast<std::size_t>((row - 1) * cols_ + (col - 1))];
}

// The decoder's state outlives the call, so a sequence or a UTF-8 character may be split between
// two calls. The offset moves on after the byte is handled, so an error names the byte that
// revealed it, counted from 0.
void TestTerminal::Feed(std::string_view bytes) {
  for (char c : bytes) {
    Byte(static_cast<std::uint8_t>(c));
    ++offset_;
  }
}

// The two endings go into the copy only, so they vanish once a later Feed completes the sequence
// or character. At most one applies, because an ESC that cuts a character short clears
// utf8_needed_.
std::vector<std::string> TestTerminal::Errors() const {
  std::vector<std::string> all = errors_;
  if (state_ != State::kGround) all.push_back("the bytes end inside an escape sequence");
  if (utf8_needed_ > 0) all.push_back("the bytes end inside a UTF-8 character");
  return all;
}

void TestTerminal::Error(std::string message) {
  errors_.push_back("byte " + std::to_string(offset_) + ": " + std::move(message));
}

// An open escape sequence claims the byte first, then an unfinished UTF-8 character, and only then
// can the byte start something new. Bytes of a sequence therefore never reach the cells as glyphs.
void TestTerminal::Byte(std::uint8_t byte) {
  if (state_ == State::kEscape) {
    if (byte == '[') {
      state_ = State::kCsi;
      params_.clear();
    } else {
      // The byte after the ESC is swallowed with the error, not drawn.
      state_ = State::kGround;
      Error("ESC followed by byte " + std::to_string(byte));
    }
    return;
  }
  if (state_ == State::kCsi) {
    // Parameter bytes are gathered unjudged; Sequence decides which of them suit the final byte.
    if (byte >= 0x30 && byte <= 0x3F) {
      params_ += static_cast<char>(byte);
    } else {
      state_ = State::kGround;
      if (byte >= 0x40 && byte <= 0x7E) {
        Sequence(static_cast<char>(byte));
      } else {
        Error("byte " + std::to_string(byte) + " inside a control sequence");
      }
    }
    return;
  }

  if (utf8_needed_ > 0) {
    if ((byte & 0xC0) == 0x80) {
      // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 =
      // 0xE9.
      code_point_ = (code_point_ << 6) | (byte & 0x3F);
      if (--utf8_needed_ == 0) {
        // Reject overlong forms and surrogates, as a strict decoder does.
        static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        // The minimum is looked up by the length in bytes: E0 80 80 decodes to 0, below the 0x800
        // that three bytes must reach, and is refused.
        if (code_point_ < kMinimum[utf8_length_] ||
            (code_point_ >= 0xD800 && code_point_ <= 0xDFFF) || code_point_ > 0x10FFFF) {
          Error("malformed UTF-8");
        } else {
          Glyph(code_point_);
        }
      }
      return;
    }
    // The unfinished character is dropped, but this byte goes on to the checks below, so an ESC
    // here still opens its sequence.
    utf8_needed_ = 0;
    Error("UTF-8 character cut short");
  }

  if (byte == 0x1B) {
    state_ = State::kEscape;
  } else if (byte == 7) {
    ++bells_;
  } else if (byte < 0x20 || byte == 0x7F) {
    // CR and LF land here too: in this terminal only CUP and glyphs move the cursor.
    Error("raw control byte " + std::to_string(byte));
  } else if (byte < 0x80) {
    Glyph(byte);
  } else if (byte >= 0xC2 && byte <= 0xDF) {
    code_point_ = byte & 0x1F;
    utf8_needed_ = 1;
    utf8_length_ = 2;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    code_point_ = byte & 0x0F;
    utf8_needed_ = 2;
    utf8_length_ = 3;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    code_point_ = byte & 0x07;
    utf8_needed_ = 3;
    utf8_length_ = 4;
  } else {
    // Stray continuation bytes 80 to BF come here, as do C0 and C1, which could only start
    // overlong forms, and F5 to FF, which lie beyond U+10FFFF.
    Error("byte " + std::to_string(byte) + " is not the start of a UTF-8 character");
  }
}

// Writes one cell in the current colours and steps right. A character without a CP437 byte is
// reported but still drawn as '?', so the glyphs after it keep their columns.
void TestTerminal::Glyph(char32_t code_point) {
  const auto byte = UnicodeToCp437(code_point);
  if (!byte) {
    char text[64];
    std::snprintf(text, sizeof text, "U+%04X has no code page 437 byte",
                  static_cast<unsigned>(code_point));
    Error(text);
  }
  if (at_edge_) Error("glyph written at the right edge: it relies on autowrap");
  cells_[static_cast<std::size_t>((row_ - 1) * cols_ + (col_ - 1))] =
      TermCell{byte.value_or('?'), fg_, bg_};
  if (col_ < cols_) {
    ++col_;
  } else {
    // The column stays at the last one and the flag alone records the pending wrap; a further
    // glyph overwrites this cell and is an error.
    at_edge_ = true;
  }
}

// Carries out a completed sequence from params_. A sequence that is refused leaves cells, cursor
// and colours as they were.
void TestTerminal::Sequence(char final_byte) {
  auto seq = [&] { return "ESC[" + params_ + final_byte; };
  switch (final_byte) {
    case 'H': {
      if (!OnlyDigits(params_)) {
        Error("bad CUP " + seq());
        return;
      }
      const Numbers n(params_);
      if (n.count > 2) {
        Error("bad CUP " + seq());
        return;
      }
      // Omitted numbers mean 1: ESC[H goes to 1,1 and ESC[;5H to row 1, column 5. An explicit 0 is
      // not a default and counts as outside.
      const int row = n.values[0] < 0 ? 1 : n.values[0];
      const int col = n.count < 2 || n.values[1] < 0 ? 1 : n.values[1];
      if (row < 1 || row > rows_ || col < 1 || col > cols_) Error("CUP outside the terminal " + seq());
      // Clamping after the error keeps the position a valid cell for the next Glyph.
      row_ = std::clamp(row, 1, rows_);
      col_ = std::clamp(col, 1, cols_);
      // Nothing else clears the pending wrap; colours and erases leave it standing.
      at_edge_ = false;
      return;
    }
    case 'm':
      Sgr();
      return;
    case 'J':
      if (params_ != "2") {
        Error("unexpected erase " + seq());
        return;
      }
      // As xterm does, the erase keeps the current background colour.
      std::fill(cells_.begin(), cells_.end(), TermCell{' ', -1, bg_});
      // The cursor has not moved, so homing takes a CUP of its own. The erased cells have
      // foreground -1, so Matches fails until they are drawn.
      return;
    case 'h':
    case 'l':
      if (params_ != "?25") {
        Error("unexpected mode " + seq());
        return;
      }
      cursor_visible_ = final_byte == 'h';
      return;
    default:
      Error("unexpected sequence " + seq());
  }
}

// Codes apply from left to right: ESC[0;97;44m resets both colours, then sets the foreground to 8
// + 7 = 15 and the background to 1.
void TestTerminal::Sgr() {
  if (!OnlyDigits(params_)) {
    Error("bad SGR ESC[" + params_ + "m");
    return;
  }
  const Numbers numbers(params_);
  if (numbers.count > static_cast<int>(numbers.values.size())) Error("too many SGR codes");
  for (int n : numbers) {
    // An empty parameter (-1) resets just as 0 does.
    if (n <= 0) {
      fg_ = bg_ = -1;
    } else if (n >= 30 && n <= 37) {
      fg_ = kPcColor[n - 30];
    } else if (n >= 90 && n <= 97) {
      fg_ = 8 + kPcColor[n - 90];
    } else if (n >= 40 && n <= 47) {
      bg_ = kPcColor[n - 40];
    } else if (n >= 100 && n <= 107) {
      bg_ = 8 + kPcColor[n - 100];
    } else {
      Error("unexpected SGR code " + std::to_string(n));
    }
  }
}

// The screen rows a terminal of `rows` rows shows, top to bottom. From 25 rows on: rows 1 to
// 25. A shorter one gives its last two rows (its last one, when it has one) to the status rows
// 24 and 25, and the rest to a run of text window rows: the top ones when the cursor's row is
// among them, else the run that ends at the cursor's row.
std::vector<int> ShownRows(int rows, const Screen& screen) {
  // With 10 rows and the cursor on row 20, eight rows are left for text: 20 - 8 + 1 = 13, so rows
  // 13 to 20 are shown, then 24 and 25.
  std::vector<int> shown;
  if (rows >= kScreenRows) {
    for (int row = 1; row <= kScreenRows; ++row) shown.push_back(row);
    return shown;
  }
  const int status = std::min(rows, 2);
  const int text = rows - status;
  // A cursor on a status row counts as row 23, which keeps the status rows out of the text run.
  const int cursor = std::min(screen.Row(), 23);
  const int first = cursor <= text ? 1 : cursor - text + 1;
  for (int row = first; row < first + text; ++row) shown.push_back(row);
  // A one-row terminal has no text rows, so this is its only row.
  shown.push_back(24);
  if (status == 2) shown.push_back(25);
  return shown;
}

// Errors come first, since after one the cells may no longer mean anything; then cells, cursor
// position and visibility, stopping at the first difference.
bool TestTerminal::Matches(const Screen& screen, std::string* why) const {
  const std::vector<std::string> errors = Errors();
  if (!errors.empty()) {
    Tell(why, "terminal error (" + std::to_string(errors.size()) + "): " + errors.front());
    return false;
  }
  const std::vector<int> shown = ShownRows(rows_, screen);
  const int cols = std::min(cols_, kScreenCols);
  for (int row = 1; row <= static_cast<int>(shown.size()); ++row) {
    const int screen_row = shown[static_cast<std::size_t>(row - 1)];
    for (int col = 1; col <= cols; ++col) {
      // The attribute holds the foreground in its low four bits and the background above them:
      // 0x1E is 14 on 1.
      const Cell& want = screen.At(screen_row, col);
      // Byte 0 is drawn as a blank.
      const TermCell expected{want.ch == 0 ? std::uint8_t{' '} : want.ch, want.attr & 15,
                              want.attr >> 4};
      if (At(row, col) != expected) {
        Tell(why, Where(row, col) + " (screen row " + std::to_string(screen_row) + "): terminal shows " +
                      Describe(At(row, col)) + ", screen has " + Describe(expected));
        return false;
      }
    }
  }
  // The cursor stands on the terminal row that shows its screen row, or the nearest one.
  int want_row = 1;
  // The last shown row not below the cursor's wins. If there is none, as with one row showing 24
  // and the cursor on row 5, the answer stays row 1.
  for (int row = 1; row <= static_cast<int>(shown.size()); ++row) {
    if (shown[static_cast<std::size_t>(row - 1)] <= screen.Row()) want_row = row;
  }
  const int want_col = std::clamp(screen.Col(), 1, cols);
  // A pending wrap fails even at the right column, because the next glyph would not land there.
  if (row_ != want_row || col_ != want_col || at_edge_) {
    Tell(why, "terminal cursor at " + Where(row_, col_) + (at_edge_ ? " waiting to wrap" : "") +
                  ", screen cursor at " + Where(screen.Row(), screen.Col()) + " wants " +
                  Where(want_row, want_col));
    return false;
  }
  if (cursor_visible_ != screen.CursorVisible()) {
    Tell(why, std::string("terminal cursor ") + (cursor_visible_ ? "shown" : "hidden") +
                  ", screen cursor " + (screen.CursorVisible() ? "shown" : "hidden"));
    return false;
  }
  return true;
}

// A space drawn in a colour counts as a difference too, and so does an erase made under a coloured
// background.
bool TestTerminal::OutsideBlank(std::string* why) const {
  for (int row = 1; row <= rows_; ++row) {
    for (int col = 1; col <= cols_; ++col) {
      if (row <= kScreenRows && col <= kScreenCols) continue;
      if (At(row, col) != TermCell{}) {
        Tell(why, Where(row, col) + " outside the 80x25 area shows " + Describe(At(row, col)));
        return false;
      }
    }
  }
  return true;
}

// Compares only what is visible: errors, bells and the colours set for the next glyph may differ.
// The sizes must agree first, as At asserts its range.
bool TestTerminal::SameDisplay(const TestTerminal& other, std::string* why) const {
  if (rows_ != other.rows_ || cols_ != other.cols_) {
    Tell(why, "terminals differ in size");
    return false;
  }
  for (int row = 1; row <= rows_; ++row) {
    for (int col = 1; col <= cols_; ++col) {
      if (At(row, col) != other.At(row, col)) {
        Tell(why, Where(row, col) + ": " + Describe(At(row, col)) + " vs " +
                      Describe(other.At(row, col)));
        return false;
      }
    }
  }
  if (row_ != other.row_ || col_ != other.col_ || at_edge_ != other.at_edge_) {
    // Two equal positions in this message mean that only the pending wrap differs.
    Tell(why, "cursor at " + Where(row_, col_) + " vs " + Where(other.row_, other.col_));
    return false;
  }
  if (cursor_visible_ != other.cursor_visible_) {
    Tell(why, "cursor visibility differs");
    return false;
  }
  return true;
}

}  // namespace brtr
