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

}  // namespace brtr
