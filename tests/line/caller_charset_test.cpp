// Tests of the caller's character set: CP437 out as UTF-8, UTF-8 keys in as CP437.
#include "line/caller_charset.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brtr {
namespace {

using namespace std::string_literals;

// Checks the conversion between the door's CP437 bytes and a caller's UTF-8 in both directions,
// and the names that select a character set. Output goes through AppendUtf8, which keeps no state
// between calls, while keys go through a Utf8KeyDecoder, which holds an unfinished character until
// a later Feed completes or breaks it. Two helpers run one string through each direction, and the
// tests compare the results with fixed tables, with each other and with the same input cut into
// pieces.
std::string Encoded(std::string_view cp437) {
  std::string out;
  AppendUtf8(cp437, out);
  return out;
}

// Each call uses a new decoder, so nothing unfinished carries over from an earlier case, and a
// character cut off at the end of the input yields no key.
std::string Decoded(std::string_view utf8) {
  Utf8KeyDecoder decoder;
  std::string keys;
  decoder.Feed(utf8, keys);
  return keys;
}

TEST(CharsetNamedTest, KnowsCp437AndUtf8InAnyCase) {
  struct Case {
    std::string name;
    std::optional<CallerCharset> charset;
  };
  // Case is ignored but nothing else is: a space at either end, an underscore for the hyphen or an
  // extra digit gives no character set.
  const std::vector<Case> cases = {
      {"cp437", CallerCharset::kCp437}, {"CP437", CallerCharset::kCp437}, {"utf-8", CallerCharset::kUtf8},
      {"UTF-8", CallerCharset::kUtf8},  {"utf8", CallerCharset::kUtf8},   {"Utf8", CallerCharset::kUtf8},
      {"", std::nullopt},               {"utf-16", std::nullopt},         {"latin1", std::nullopt},
      {" utf-8", std::nullopt},         {"utf-8 ", std::nullopt},         {"cp4370", std::nullopt},
      {"utf", std::nullopt},            {"utf_8", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.name + "'");
    EXPECT_EQ(CharsetNamed(c.name), c.charset);
  }
}

TEST(AppendUtf8Test, SendsGlyphsForTheHighBytesAndControlsAsTheyAre) {
  struct Case {
    std::string cp437;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"plain text\r\n", "plain text\r\n"},
      // The ANSI codes and every control the door sends stay controls, never the PC's glyphs.
      {"\x1b[1;37;40m\x1b[2J\x07\b \b\x7f\x01\x1f\0"s, "\x1b[1;37;40m\x1b[2J\x07\b \b\x7f\x01\x1f\0"s},
      {"\xda\xc4\xbf", "┌─┐"},
      {"\xc9\xcd\xbb\xba\xc8\xbc", "╔═╗║╚╝"},
      {"caf\x82!", "café!"},
      {"\xb0\xb1\xb2\xdb", "░▒▓█"},
      // The no-break space: UTF-8 has no byte 0xFF, so telnet has nothing to double after it.
      {"\xff", "\xc2\xa0"},
      {"a\xe1" "b\xfe" "c", "aßb■c"},
  };
  for (const Case& c : cases) {
    // The index comes from the element's address, so the loop has to take each case by reference;
    // a copy would not lie inside the vector.
    SCOPED_TRACE("case " + std::to_string(&c - cases.data()));
    EXPECT_EQ(Encoded(c.cp437), c.utf8);
  }
  // Appends to what is there.
  std::string out = "kept";
  AppendUtf8("\xc4", out);
  EXPECT_EQ(out, "kept─");
}

// Covers all 256 bytes: those below 0x80 pass unchanged, the rest match Cp437ToUtf8, and decoding
// gives back the original byte. Two high bytes sharing one glyph would fail the way back.
TEST(AppendUtf8Test, EveryHighByteIsTheSysopsGlyphAndComesBackAsItself) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE("byte " + std::to_string(b));
    const std::string byte(1, static_cast<char>(b));
    const std::string utf8 = Encoded(byte);
    if (b < 0x80) {
      EXPECT_EQ(utf8, byte);
    } else {
      EXPECT_EQ(utf8, Cp437ToUtf8(static_cast<std::uint8_t>(b)));
    }
    EXPECT_EQ(Decoded(utf8), byte);
  }
}

TEST(Utf8KeyDecoderTest, TurnsKeysIntoCodePage437OrNothing) {
  struct Case {
    const char* what;
    std::string utf8;
    std::string keys;
  };
  // A broken character is dropped, but the byte that broke it is looked at afresh. In E2 C3 A9 the
  // E2 is abandoned at C3, which then starts é and gives 0x82; in C3 x A9 the x is kept and A9 is
  // left as a stray. Overlong forms must not slip through as ASCII: C0 AF would otherwise come out
  // as a slash.
  const std::vector<Case> cases = {
      {"ASCII", "hello", "hello"},
      {"controls and Backspace as DEL", "\r\n\b\x7f\x03\0"s, "\r\n\b\x7f\x03\0"s},
      {"an arrow key's sequence", "\x1b[A\x1bOD", "\x1b[A\x1bOD"},
      {"accents", "café Müller", "caf\x82 M\x81ller"},
      {"box drawing and blocks", "┌─┐█", "\xda\xc4\xbf\xdb"},
      {"the no-break space", "\xc2\xa0", "\xff"},
      {"Greek and maths", "αß±≥", "\xe0\xe1\xf1\xf2"},
      // Characters the PC has no glyph for.
      {"no glyph: euro, emoji, replacement", "a€b😀c\xef\xbf\xbd", "abc"},
      // Glyphs of bytes the door takes as controls: no Enter from ♪, no Escape from ←.
      {"glyphs of control bytes", "♪◘←☺⌂x", "x"},
      {"a stray continuation byte", "\x80\xbfx", "x"},
      {"overlong forms", "\xc0\xaf\xc1\xbf\xe0\x80\xaf\xf0\x80\x80\xaf" "x", "x"},
      {"a UTF-16 surrogate", "\xed\xa0\x80x", "x"},
      {"past U+10FFFF", "\xf4\x90\x80\x80x", "x"},
      {"bytes that start nothing", "\xf5\xf8\xfe\xffx", "x"},
      {"a character broken off by ASCII", "\xc3x\xa9", "x"},
      {"a character broken off by ESC", "\xe2\x96\x1b[A", "\x1b[A"},
      {"a character broken off by another", "\xe2\xc3\xa9", "\x82"},
      {"a character broken off by CR", "\xc3\r", "\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Decoded(c.utf8), c.keys);
  }
}

TEST(Utf8KeyDecoderTest, ACharacterSplitAcrossReadsComesOutWhole) {
  const std::string typed = "a┌é😀─\xc3x🙂b";
  const std::string keys = Decoded(typed);
  // Fixes the expected keys before the splits are tried, so that a decoder wrong in the same way
  // for whole and split input still fails. The emoji and the lone C3 give nothing.
  ASSERT_EQ(keys, "a\xda\x82\xc4xb");
  // Tries every pair of cut points in the 20 bytes, 231 in all. Equal cut points, or cuts at
  // either end, make some reads empty, and an empty read must not disturb a character in progress.
  for (std::size_t first = 0; first <= typed.size(); ++first) {
    for (std::size_t second = first; second <= typed.size(); ++second) {
      SCOPED_TRACE("reads end at " + std::to_string(first) + " and " + std::to_string(second));
      Utf8KeyDecoder decoder;
      std::string got;
      decoder.Feed(std::string_view(typed).substr(0, first), got);
      decoder.Feed(std::string_view(typed).substr(first, second - first), got);
      decoder.Feed(std::string_view(typed).substr(second), got);
      EXPECT_EQ(got, keys);
    }
  }
  // The first byte of a character alone is no key until the rest comes.
  Utf8KeyDecoder decoder;
  std::string got;
  // E2 94 80 is the horizontal line, 0xC4 in CP437; after two of its three bytes the decoder must
  // hold them back and append nothing.
  decoder.Feed("\xe2\x94", got);
  EXPECT_EQ(got, "");
  decoder.Feed("\x80", got);
  EXPECT_EQ(got, "\xc4");
}

}  // namespace
}  // namespace brtr
