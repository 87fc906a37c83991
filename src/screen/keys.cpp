// The key queue: ordinary keys in order, hot keys flagged apart.
#include "screen/keys.h"

#include <algorithm>

namespace brtr {

// Decoded keys are sorted here. Push offers a key to the hot keys in order of definition, and the
// first enabled match takes it, leaving only a flag that stays up until ClearPending; other keys
// join a first-in, first-out queue that Pop drains.
bool InKeyState(const PcKey& key, std::uint8_t flags, std::uint8_t scan_code) {
  if (key.ch != 0 || key.scan != scan_code) return false;
  // Either Shift bit counts as Shift: flags 1 and 2 agree, but 1 and 5 do not, since Ctrl (4) is
  // compared exactly.
  const auto shifted = [](std::uint8_t f) { return (f & shift::kEitherShift) != 0; };
  const auto others = [](std::uint8_t f) { return f & static_cast<std::uint8_t>(~shift::kEitherShift); };
  return shifted(key.flags) == shifted(flags) && others(key.flags) == others(flags);
}

// The id is an index into hot_keys_, so entries must not be removed or reordered.
int KeyQueue::DefineHotKey(Matcher matches) {
  hot_keys_.push_back(HotKey{std::move(matches)});
  return static_cast<int>(hot_keys_.size() - 1);
}

bool KeyQueue::Push(const PcKey& key) {
  for (HotKey& hot : hot_keys_) {
    if (hot.enabled && hot.matches(key)) {
      hot.pending = true;
      return true;
    }
  }
  keys_.push_back(key);
  return false;
}

std::optional<PcKey> KeyQueue::Pop() {
  if (keys_.empty()) return std::nullopt;
  PcKey key = keys_.front();
  keys_.pop_front();
  return key;
}

bool KeyQueue::AnyPending() const {
  return std::any_of(hot_keys_.begin(), hot_keys_.end(), [](const HotKey& h) { return h.pending; });
}

bool KeyQueue::AnyServable() const {
  return std::any_of(hot_keys_.begin(), hot_keys_.end(),
                     [](const HotKey& h) { return h.pending && !h.suspended; });
}

}  // namespace brtr
