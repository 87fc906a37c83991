// The table of code page 437 against Unicode, both ways.
#include "screen/cp437.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

namespace brtr {
namespace {

// The PC's glyphs for bytes 1-31, in byte order.
constexpr std::string_view kLowGlyphs =
    "☺☻♥♦♣♠•◘○◙♂♀♪♫☼"     // 1-15
    "►◄↕‼¶§▬↨↑↓→←∟↔▲▼";  // 16-31

// The PC's glyphs for bytes 127-255, in byte order; 255 is the no-break space.
constexpr std::string_view kHighGlyphs =
    "⌂"                  // 127
    "ÇüéâäàåçêëèïîìÄÅ"   // 128-143
    "ÉæÆôöòûùÿÖÜ¢£¥₧ƒ"   // 144-159
    "áíóúñÑªº¿⌐¬½¼¡«»"   // 160-175
    "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"   // 176-191
    "└┴┬├─┼╞╟╚╔╩╦╠═╬╧"   // 192-207
    "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"   // 208-223
    "αßΓπΣσµτΦΘΩδ∞φε∩"   // 224-239
    "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■"    // 240-254
    "\xC2\xA0";          // 255

// Every byte 0-127 as itself, so the ASCII entries can be views of one character each.
constexpr std::array<char, 128> kAscii = [] {
  std::array<char, 128> a{};
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<char>(i);
  return a;
}();

constexpr std::size_t Utf8Length(unsigned char lead) {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Splits a run of UTF-8 glyphs into views of one glyph each, starting at table[first].
constexpr int SplitGlyphs(std::string_view glyphs, std::array<std::string_view, 256>& table,
                          int first) {
  int index = first;
  std::size_t pos = 0;
  while (pos < glyphs.size()) {
    const std::size_t len = Utf8Length(static_cast<unsigned char>(glyphs[pos]));
    table[static_cast<std::size_t>(index++)] = glyphs.substr(pos, len);
    pos += len;
  }
  return index;
}

struct GlyphTable {
  std::array<std::string_view, 256> utf8{};
  int low_end = 0;
  int high_end = 0;
};

constexpr GlyphTable kTable = [] {
  GlyphTable t;
  // A blank cell (byte 0) shows as a space.
  t.utf8[0] = std::string_view(&kAscii[32], 1);
  for (int b = 32; b <= 126; ++b) t.utf8[b] = std::string_view(&kAscii[b], 1);
  t.low_end = SplitGlyphs(kLowGlyphs, t.utf8, 1);
  t.high_end = SplitGlyphs(kHighGlyphs, t.utf8, 127);
  return t;
}();

static_assert(kTable.low_end == 32, "bytes 1-31 need exactly 31 glyphs");
static_assert(kTable.high_end == 256, "bytes 127-255 need exactly 129 glyphs");

constexpr char32_t DecodeGlyph(std::string_view glyph) {
  const auto lead = static_cast<unsigned char>(glyph[0]);
  if (glyph.size() == 1) return lead;
  char32_t cp = lead & (glyph.size() == 2 ? 0x1F : glyph.size() == 3 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < glyph.size(); ++i)
    cp = (cp << 6) | (static_cast<unsigned char>(glyph[i]) & 0x3F);
  return cp;
}

// The code points of bytes 1-255, sorted for a binary search back to the byte.
constexpr auto kInverse = [] {
  std::array<std::pair<char32_t, std::uint8_t>, 255> inv{};
  for (int b = 1; b <= 255; ++b)
    inv[static_cast<std::size_t>(b - 1)] = {DecodeGlyph(kTable.utf8[b]),
                                            static_cast<std::uint8_t>(b)};
  std::sort(inv.begin(), inv.end());
  return inv;
}();

static_assert(std::adjacent_find(kInverse.begin(), kInverse.end(),
                                 [](const auto& a, const auto& b) {
                                   return a.first == b.first;
                                 }) == kInverse.end(),
              "two bytes share a code point");

}  // namespace

std::string_view Cp437ToUtf8(std::uint8_t byte) { return kTable.utf8[byte]; }

std::optional<std::uint8_t> UnicodeToCp437(char32_t code_point) {
  const auto it = std::lower_bound(
      kInverse.begin(), kInverse.end(), code_point,
      [](const std::pair<char32_t, std::uint8_t>& entry, char32_t cp) { return entry.first < cp; });
  if (it == kInverse.end() || it->first != code_point) return std::nullopt;
  return it->second;
}

std::optional<char32_t> Utf8Reader::Feed(std::uint8_t byte) {
  if (missing_ > 0) {
    if ((byte & 0xC0) == 0x80) {
      code_ = (code_ << 6) | (byte & 0x3F);
      if (--missing_ > 0) return std::nullopt;
      if (code_ < min_ || code_ > 0x10FFFF || (code_ >= 0xD800 && code_ <= 0xDFFF)) return std::nullopt;
      return code_;
    }
    missing_ = 0;
  }
  if (byte < 0x80) return byte;
  if (byte >= 0xC2 && byte <= 0xDF) {
    code_ = byte & 0x1F;
    missing_ = 1;
    min_ = 0x80;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    code_ = byte & 0x0F;
    missing_ = 2;
    min_ = 0x800;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    code_ = byte & 0x07;
    missing_ = 3;
    min_ = 0x10000;
  }
  // Stray continuation bytes and bytes that never start a character give nothing.
  return std::nullopt;
}

}  // namespace brtr
