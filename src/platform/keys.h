// Keys of the PC keyboard as the door reads them, and the queue that keeps hot keys apart.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace brtr {

// Keyboard-flag bits of the PC, as a key carries them.
namespace shift {
inline constexpr std::uint8_t kRightShift = 1;
inline constexpr std::uint8_t kLeftShift = 2;
inline constexpr std::uint8_t kCtrl = 4;
inline constexpr std::uint8_t kAlt = 8;
inline constexpr std::uint8_t kCapsLock = 64;
}  // namespace shift

// One key: a character, or (ch == 0) an extended key named by its PC scan code.
struct PcKey {
  std::uint8_t ch = 0;
  std::uint8_t scan = 0;
  std::uint8_t flags = 0;
  bool operator==(const PcKey&) const = default;
};

// PC scan codes of the extended keys the decoder produces.
namespace scan {
inline constexpr std::uint8_t kF1 = 59;  // F1..F10 are 59..68
inline constexpr std::uint8_t kF2 = 60;
inline constexpr std::uint8_t kF7 = 65;
inline constexpr std::uint8_t kF10 = 68;
inline constexpr std::uint8_t kF11 = 133;
inline constexpr std::uint8_t kF12 = 134;
inline constexpr std::uint8_t kHome = 71;
inline constexpr std::uint8_t kUp = 72;
inline constexpr std::uint8_t kPageUp = 73;
inline constexpr std::uint8_t kLeft = 75;
inline constexpr std::uint8_t kRight = 77;
inline constexpr std::uint8_t kEnd = 79;
inline constexpr std::uint8_t kDown = 80;
inline constexpr std::uint8_t kPageDown = 81;
inline constexpr std::uint8_t kInsert = 82;
inline constexpr std::uint8_t kDelete = 83;
inline constexpr std::uint8_t kD = 32;  // the D key
}  // namespace scan

inline PcKey CharKey(std::uint8_t ch) { return PcKey{ch, 0, 0}; }
inline PcKey ExtendedKey(std::uint8_t scan_code, std::uint8_t flags = 0) {
  return PcKey{0, scan_code, flags};
}

// Decoded keys wait here for the door's key reading. A key that matches a defined hot key
// never enters the queue: it only marks that hot key pending, the moment it is pushed.
class KeyQueue {
 public:
  using Matcher = std::function<bool(const PcKey&)>;

  int DefineHotKey(Matcher matches);  // returns the hot key's id
  void Push(const PcKey& key);
  std::optional<PcKey> Pop();
  bool Empty() const { return keys_.empty(); }
  bool Pending(int id) const { return pending_.at(static_cast<std::size_t>(id)); }
  void ClearPending(int id) { pending_.at(static_cast<std::size_t>(id)) = false; }
  bool AnyPending() const;

 private:
  std::deque<PcKey> keys_;
  std::vector<Matcher> hot_keys_;
  std::vector<bool> pending_;
};

}  // namespace brtr
