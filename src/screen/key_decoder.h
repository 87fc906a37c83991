// Turns the bytes a sysop's terminal sends (xterm and Linux console) into PC keys.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "screen/cp437.h"
#include "screen/keys.h"

namespace brtr {

// Typed text: ASCII as it is, other characters as UTF-8 turned into code page 437.
class TypedText {
 public:
  // The key a byte of text completes, if any.
  std::optional<PcKey> Feed(std::uint8_t byte);
  // Forgets a character under way.
  void Reset() { utf8_.Reset(); }

 private:
  // A UTF-8 character under way.
  Utf8Reader utf8_;
};

// Fed bytes and the time; it never reads a clock or a descriptor. A lone Escape is told
// from the start of a sequence by a timeout: Expire(now) settles what is still undecided.
class KeyDecoder {
 public:
  static constexpr long long kEscapeTimeoutMs = 50;

  void Feed(std::uint8_t byte, long long now_ms);
  void Expire(long long now_ms);
  // When Expire must next be called, if bytes are waiting for the rest of a sequence.
  std::optional<long long> Deadline() const;
  std::optional<PcKey> Next();

 private:
  // Where the decoder stands inside an escape sequence.
  enum class Stage : std::uint8_t {
    kGround,   // no sequence under way
    kEscape,   // ESC seen
    kCsi,      // ESC [ and its parameter bytes
    kConsole,  // ESC [ [ (the Linux console's F1-F5)
    kSs3,      // ESC O and its parameter bytes
  };

  void FeedFresh(std::uint8_t byte, long long now_ms);
  void FeedEscape(std::uint8_t byte, long long now_ms);
  void FeedSequence(std::uint8_t byte, long long now_ms);
  void Keep(std::uint8_t byte);
  void Complete();
  void Settle();
  void Reset();
  void Emit(const PcKey& key) { out_.push_back(key); }

  Stage stage_ = Stage::kGround;
  // The sequence so far, at most a few bytes; a longer one is only marked overlong.
  std::string pending_;
  bool overlong_ = false;
  long long pending_since_ms_ = 0;
  // Text between the sequences.
  TypedText text_;
  std::deque<PcKey> out_;
  friend struct KeyDecoderAccess;
};

}  // namespace brtr
