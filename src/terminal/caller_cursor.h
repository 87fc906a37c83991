// Where the caller's cursor stands, followed through the bytes sent to it, and how a
// character left of it is erased there.
#pragma once

#include <string_view>

namespace brtr {

// Erasing the character left of the cursor: cursor left, blank, cursor left on the PC screen;
// backspace, blank, backspace on the caller's terminal.
inline constexpr std::string_view kLocalErase = "\x1d \x1d";
inline constexpr std::string_view kRemoteErase = "\b \b";
// Erasing on an ANSI caller's terminal where backspace cannot step back: after a character in
// the last column the cursor waits past it (xterm's pending wrap), where a backspace goes to
// column 79, so the cursor goes there, one forward and erases to the end of the row; at the
// start of a row the character left of the cursor ends the row above.
inline constexpr std::string_view kRemoteMarginErase = "\b\x1b[C\x1b[K";
inline constexpr std::string_view kRemoteRowStartErase = "\x1b[A\x1b[79C\x1b[K";

class CallerCursor {
 public:
  // Follows the bytes as an xterm-like terminal of 80 columns moves its cursor.
  void Note(std::string_view bytes);
  // Where the cursor stands is not known any more: it is taken as not at a line's start.
  void Forget() { at_line_start_ = false; }
  // At the start of an empty line: after a line feed or a cursor home, until anything is
  // written. A carriage return alone leaves the row's text.
  bool AtLineStart() const { return at_line_start_; }
  // What erases the character left of the cursor on the caller's terminal.
  std::string_view Erase(bool ansi) const;

 private:
  bool at_line_start_ = true;
  // The column, 0 to 79, or 80 past the last column after a character was written there
  // (the next one wraps first).
  int col_ = 0;
};

}  // namespace brtr
