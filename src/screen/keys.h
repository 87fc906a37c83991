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
inline constexpr std::uint8_t kNumLock = 32;
inline constexpr std::uint8_t kCapsLock = 64;
inline constexpr std::uint8_t kEitherShift = kLeftShift | kRightShift;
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

// Whether `key` is the extended key `scan_code` pressed in the keyboard state `flags`, as the
// PC's key definitions compare them: Alt, Ctrl, Num Lock and Caps Lock exactly, and the two
// Shift bits as one, so that a state with Shift matches either Shift key.
bool InKeyState(const PcKey& key, std::uint8_t flags, std::uint8_t scan_code);

// Decoded keys wait here for the door's key reading. A key that matches an enabled hot key
// never enters the queue: it only marks that hot key pending, the moment it is pushed.
class KeyQueue {
 public:
  using Matcher = std::function<bool(const PcKey&)>;

  // Defines a hot key, disabled until SetEnabled; returns its id.
  int DefineHotKey(Matcher matches);
  void SetEnabled(int id, bool enabled) { At(id).enabled = enabled; }
  bool Enabled(int id) const { return At(id).enabled; }

  // True when the key was a hot key (it only marked itself pending).
  bool Push(const PcKey& key);
  std::optional<PcKey> Pop();
  bool Empty() const { return keys_.empty(); }

  bool Pending(int id) const { return At(id).pending; }
  void ClearPending(int id) { At(id).pending = false; }
  bool AnyPending() const;
  // A suspended hot key stays pending (once, however often it is pressed) until it is not.
  void SetSuspended(int id, bool suspended) { At(id).suspended = suspended; }
  bool Suspended(int id) const { return At(id).suspended; }
  // A hot key is pending and not suspended: its handler can run now.
  bool AnyServable() const;

 private:
  struct HotKey {
    Matcher matches;
    bool enabled = false;
    bool pending = false;
    bool suspended = false;
  };
  HotKey& At(int id) { return hot_keys_.at(static_cast<std::size_t>(id)); }
  const HotKey& At(int id) const { return hot_keys_.at(static_cast<std::size_t>(id)); }

  std::deque<PcKey> keys_;
  std::vector<HotKey> hot_keys_;
};

}  // namespace brtr
