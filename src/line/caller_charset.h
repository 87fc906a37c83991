// The character set of the caller's terminal. The door works in code page 437 throughout; a
// caller whose terminal speaks UTF-8 gets the door's bytes as UTF-8 on the line, and the keys
// it types come back as code page 437.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "screen/cp437.h"

namespace brtr {

enum class CallerCharset { kCp437, kUtf8 };

// The character set a name stands for: "cp437", "utf-8" or "utf8", in any case.
std::optional<CallerCharset> CharsetNamed(std::string_view name);

// Appends the door's code page 437 bytes as UTF-8. Bytes 0-127 stay as they are: the door uses
// 1-31 and 127 as controls (CR, LF, BEL, BS, ESC of the ANSI codes), never as the PC's glyphs
// for them. Bytes 128-255 become their glyphs on the sysop's screen.
void AppendUtf8(std::string_view cp437, std::string& out);

// The caller's UTF-8 keys as code page 437 bytes, fed as they arrive, so a character split
// between two reads comes out whole. ASCII, controls and escape sequences (arrow keys) pass as
// they are. A character with a glyph in code page 437 becomes its byte; one without, or one
// whose byte the door takes as a control (the glyphs of 1-31 and 127: ♪ would be Enter, ← an
// Escape), is no key; malformed UTF-8 is no key either.
class Utf8KeyDecoder {
 public:
  void Feed(std::string_view utf8, std::string& keys);

 private:
  Utf8Reader reader_;
};

}  // namespace brtr
