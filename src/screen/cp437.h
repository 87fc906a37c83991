// Code page 437, the PC's character set, and its Unicode counterparts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace brtr {

// UTF-8 of the glyph the PC shows for a byte (0 shows as a blank; 1-31 and 127 are the
// PC's graphic glyphs, never control characters).
std::string_view Cp437ToUtf8(std::uint8_t byte);

// The code page 437 byte for a Unicode code point, if it has one.
std::optional<std::uint8_t> UnicodeToCp437(char32_t code_point);

// Reads UTF-8 a byte at a time, so a character split between two reads still comes out whole.
class Utf8Reader {
 public:
  // The code point `byte` completes: an ASCII byte is its own, a byte of an unfinished
  // character gives nothing. A character broken off by a byte that cannot go on with it is
  // dropped, and that byte stands on its own. Overlong forms, UTF-16 surrogates, code points
  // past U+10FFFF and bytes that start no character give nothing.
  std::optional<char32_t> Feed(std::uint8_t byte);
  // Drops a character under way.
  void Reset() { missing_ = 0; }

 private:
  // The character under way: its code point so far, the continuation bytes still missing,
  // and the smallest code point its length may carry.
  char32_t code_ = 0;
  int missing_ = 0;
  char32_t min_ = 0;
};

}  // namespace brtr
