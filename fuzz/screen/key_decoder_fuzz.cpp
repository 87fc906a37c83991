// The sysop's key decoder: the input is pairs of a byte and a step of time. The time moves on
// by the step's low six bits (in milliseconds, so sequences both beat and miss the Escape
// timeout); its top bit makes the step an Expire instead of feeding the byte, and the next bit
// drains the decoded keys. Every key is a PC key the door knows; a pending sequence holds a
// few bytes at most and is settled by its deadline.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>

#include "fuzz_support.h"
#include "screen/key_decoder.h"
#include "screen/keys.h"

namespace brtr {

// How many bytes the decoder holds for an unfinished sequence.
struct KeyDecoderAccess {
  static std::size_t PendingBytes(const KeyDecoder& decoder) { return decoder.pending_.size(); }
};

}  // namespace brtr

namespace {

using brtr::KeyDecoder;
using brtr::PcKey;

// The scan codes the decoder may give: F1-F12, the cursor block, Alt with a letter or a digit.
const std::set<int> kScans = {59, 60, 61, 62,  63,  64,  65,  66,  67,  68,  133, 134, 71, 72, 73,
                              75, 77, 79, 80,  81,  82,  83,  16,  17,  18,  19,  20,  21, 22, 23,
                              24, 25, 30, 31,  32,  33,  34,  35,  36,  37,  38,  44,  45, 46, 47,
                              48, 49, 50, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129};

constexpr std::uint8_t kModifiers = brtr::shift::kLeftShift | brtr::shift::kAlt | brtr::shift::kCtrl;

void CheckKey(const PcKey& key) {
  if (key.ch != 0) {
    FUZZ_CHECK(key.scan == 0);
    FUZZ_CHECK(key.flags == 0);
  } else {
    FUZZ_CHECK(kScans.count(key.scan) == 1);
    FUZZ_CHECK((key.flags & ~kModifiers) == 0);
  }
}

// Whether the bytes are plain typing that no escape sequence or UTF-8 character can take.
bool PlainAscii(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size; i += 2) {
    if (data[i] == 0 || data[i] == 27 || data[i] >= 0x80) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KeyDecoder decoder;
  long long now = 0;
  std::size_t fed = 0;
  std::size_t keys = 0;
  std::string typed;
  const bool plain = PlainAscii(data, size);
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const std::uint8_t byte = data[i];
    const std::uint8_t step = data[i + 1];
    now += step & 0x3F;
    if (step & 0x80) {
      decoder.Expire(now);
    } else {
      decoder.Feed(byte, now);
      ++fed;
    }
    FUZZ_CHECK(brtr::KeyDecoderAccess::PendingBytes(decoder) <= 16);
    if (const std::optional<long long> deadline = decoder.Deadline()) {
      FUZZ_CHECK(*deadline > now);
      FUZZ_CHECK(*deadline <= now + KeyDecoder::kEscapeTimeoutMs);
    }
    if (step & 0x40) {
      while (const std::optional<PcKey> key = decoder.Next()) {
        CheckKey(*key);
        ++keys;
        if (plain) typed.push_back(static_cast<char>(key->ch));
      }
    }
  }
  // At its deadline nothing stays undecided.
  if (const std::optional<long long> deadline = decoder.Deadline()) decoder.Expire(*deadline);
  FUZZ_CHECK(!decoder.Deadline());
  FUZZ_CHECK(brtr::KeyDecoderAccess::PendingBytes(decoder) == 0);
  while (const std::optional<PcKey> key = decoder.Next()) {
    CheckKey(*key);
    ++keys;
    if (plain) typed.push_back(static_cast<char>(key->ch));
  }
  // No byte gives more than one key.
  FUZZ_CHECK(keys <= fed);
  if (plain) {
    // Plain typing comes out as typed, Backspace (127) as the PC's 8.
    std::string expected;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
      if (data[i + 1] & 0x80) continue;
      expected.push_back(static_cast<char>(data[i] == 127 ? 8 : data[i]));
    }
    FUZZ_CHECK(typed == expected);
  }
  return 0;
}
