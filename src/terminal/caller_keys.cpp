// The caller's keys out of the bytes the line brings, one key at a time.
#include "terminal/caller_keys.h"

namespace brtr {
namespace {

constexpr std::uint8_t kEscape = 27;

}  // namespace

// Backspace sent as DEL (127, as most terminals and telnet clients send it) is the erase key.
// An arrow or function key arrives as an ANSI sequence (ESC [ parameters and a final byte, or
// ESC O and one byte): the whole of it is no key, so nothing of it ends up in an answer. A
// sequence may arrive split across reads. Enter is CR, CR LF (one Enter) or a lone LF, as a
// client without a terminal of its own sends it (ssh -T, a pipe).
std::optional<std::uint8_t> CallerKeys::Next(SerialLine& line) {
  while (line.HasInput()) {
    const std::uint8_t b = line.ReadByte();
    const bool after_cr = after_cr_;
    after_cr_ = b == '\r';
    if (b == '\n' && sequence_ == Sequence::kNone) {
      if (after_cr) continue;
      return std::uint8_t{13};
    }
    const bool ends_sequence = b >= 0x40 && b <= 0x7e;
    switch (sequence_) {
      case Sequence::kNone:
        break;
      case Sequence::kEscape:
        sequence_ = Sequence::kNone;
        if (b == '[') {
          sequence_ = Sequence::kCsi;
          continue;
        }
        if (b == 'O') {
          sequence_ = Sequence::kSs3;
          continue;
        }
        break;
      case Sequence::kCsi:
        if (ends_sequence) sequence_ = Sequence::kNone;
        if (ends_sequence || (b >= 0x20 && b <= 0x3f)) continue;
        // No sequence goes on with this byte: it is typed on its own.
        sequence_ = Sequence::kNone;
        break;
      case Sequence::kSs3:
        sequence_ = Sequence::kNone;
        continue;
    }
    if (b == kEscape) {
      sequence_ = Sequence::kEscape;
      continue;
    }
    return b == 127 ? std::uint8_t{8} : b;
  }
  return std::nullopt;
}

}  // namespace brtr
