// The caller's UTF-8 key decoder: the input's first byte seeds where the rest is split into
// reads. The keys are the same however the bytes are split (whole, byte by byte, or in the
// seeded pieces), and they are exactly what a plain reading of well-formed UTF-8 gives: ASCII
// as it came, each character whose glyph the sysop's screen shows for a byte of 128-255 as
// that byte, and nothing for anything else. So no key comes that the caller did not type, and
// a key sent back to the caller as UTF-8 reads again as the same key.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "line/caller_charset.h"
#include "screen/cp437.h"

namespace {

// The length of the well-formed UTF-8 character at the start of `bytes` (the Unicode
// standard's table of well-formed byte sequences); 0 when none starts there.
std::size_t WellFormedLength(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const auto in = [&](std::size_t i, std::uint8_t lo, std::uint8_t hi) {
    return i < bytes.size() && at(i) >= lo && at(i) <= hi;
  };
  const std::uint8_t b = at(0);
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
  if (b == 0xE0) return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (b == 0xED) return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (b == 0xF0) return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (b >= 0xF1 && b <= 0xF3) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (b == 0xF4) return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  return 0;
}

// The byte of 128-255 whose glyph is `character`, looked up in the sysop's screen's table.
std::optional<char> HighByteShowing(std::string_view character) {
  for (int b = 0x80; b <= 0xFF; ++b) {
    if (brtr::Cp437ToUtf8(static_cast<std::uint8_t>(b)) == character) return static_cast<char>(b);
  }
  return std::nullopt;
}

// The keys a plain reading gives: a byte that starts no well-formed character is skipped.
std::string Expected(std::string_view typed) {
  std::string keys;
  for (std::size_t i = 0; i < typed.size();) {
    const std::size_t length = WellFormedLength(typed.substr(i));
    if (length == 0) {
      ++i;
      continue;
    }
    if (length == 1) {
      keys.push_back(typed[i]);
    } else if (const std::optional<char> byte = HighByteShowing(typed.substr(i, length))) {
      keys.push_back(*byte);
    }
    i += length;
  }
  return keys;
}

std::string Decode(std::string_view typed) {
  brtr::Utf8KeyDecoder decoder;
  std::string keys;
  decoder.Feed(typed, keys);
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint32_t seed = data[0];
  const std::string_view typed(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::string whole = Decode(typed);
  FUZZ_CHECK(whole.size() <= typed.size());
  FUZZ_CHECK(whole == Expected(typed));

  brtr::Utf8KeyDecoder pieces_decoder;
  std::string pieces;
  for (std::size_t at = 0; at < typed.size();) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t piece = std::min<std::size_t>(typed.size() - at, 1 + (seed >> 16) % 7);
    pieces_decoder.Feed(typed.substr(at, piece), pieces);
    at += piece;
  }
  FUZZ_CHECK(pieces == whole);

  brtr::Utf8KeyDecoder bytes_decoder;
  std::string bytes;
  for (const char c : typed) bytes_decoder.Feed(std::string_view(&c, 1), bytes);
  FUZZ_CHECK(bytes == whole);

  // ASCII passes exactly: no control, no escape sequence is made or lost.
  std::string ascii_in;
  std::string ascii_out;
  for (const char c : typed) {
    if (static_cast<std::uint8_t>(c) < 0x80) ascii_in.push_back(c);
  }
  for (const char c : whole) {
    if (static_cast<std::uint8_t>(c) < 0x80) ascii_out.push_back(c);
  }
  FUZZ_CHECK(ascii_out == ascii_in);

  // The keys echoed back as UTF-8 read as the same keys.
  std::string echoed;
  brtr::AppendUtf8(whole, echoed);
  FUZZ_CHECK(Decode(echoed) == whole);
  return 0;
}
