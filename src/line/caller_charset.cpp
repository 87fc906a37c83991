// The caller's character set: CP437 text out as UTF-8, and UTF-8 keys in as CP437.
#include "line/caller_charset.h"

#include <cstddef>
#include <cstdint>

namespace brtr {
namespace {

// Only `text` is folded to lower case, and only A-Z, so `name` must be passed in lower case
// already or nothing with a capital would match.
bool SameName(std::string_view text, std::string_view name) {
  if (text.size() != name.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != name[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<CallerCharset> CharsetNamed(std::string_view name) {
  if (SameName(name, "cp437")) return CallerCharset::kCp437;
  if (SameName(name, "utf-8") || SameName(name, "utf8")) return CallerCharset::kUtf8;
  return std::nullopt;
}

void AppendUtf8(std::string_view cp437, std::string& out) {
  std::size_t run = 0;  // start of the ASCII run not yet appended
  for (std::size_t i = 0; i < cp437.size(); ++i) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the ASCII test below
    // without this cast.
    const auto byte = static_cast<std::uint8_t>(cp437[i]);
    if (byte < 0x80) continue;
    // For "Ab\x82c" this appends "Ab" at i = 2, then é goes out as its UTF-8 bytes and run becomes
    // 3; the append after the loop brings the "c".
    out.append(cp437.data() + run, i - run);
    out += Cp437ToUtf8(byte);
    run = i + 1;
  }
  out.append(cp437.data() + run, cp437.size() - run);
}

void Utf8KeyDecoder::Feed(std::string_view utf8, std::string& keys) {
  for (const char c : utf8) {
    const std::optional<char32_t> code = reader_.Feed(static_cast<std::uint8_t>(c));
    // Nothing comes out until a character's last byte: 0xC3 gives no code, 0xA9 after it gives
    // U+00E9, stored as 0x82.
    if (!code) continue;
    if (*code < 0x80) {
      keys.push_back(static_cast<char>(*code));
      continue;
    }
    const std::optional<std::uint8_t> pc = UnicodeToCp437(*code);
    if (pc && *pc >= 0x80) keys.push_back(static_cast<char>(*pc));
  }
}

}  // namespace brtr
