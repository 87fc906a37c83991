/*
 * Sorts pushed keys between a first-in, first-out queue and one pending flag per hot key; the
 * index DefineHotKey returns selects both the matcher and its flag.
 */
#include "platform/keys.h"

#include <algorithm>

namespace brtr {

int KeyQueue::DefineHotKey(Matcher matches) {
  hot_keys_.push_back(std::move(matches));
  pending_.push_back(false);
  return static_cast<int>(hot_keys_.size() - 1);
}

void KeyQueue::Push(const PcKey& key) {
  for (std::size_t id = 0; id < hot_keys_.size(); ++id) {
    // The earliest defined match wins, so a later overlapping hot key stays unmarked.
    if (hot_keys_[id](key)) {
      pending_[id] = true;
      return;
    }
  }
  keys_.push_back(key);
}

std::optional<PcKey> KeyQueue::Pop() {
  if (keys_.empty()) return std::nullopt;
  PcKey key = keys_.front();
  keys_.pop_front();
  return key;
}

bool KeyQueue::AnyPending() const {
  return std::any_of(pending_.begin(), pending_.end(), [](bool p) { return p; });
}

}  // namespace brtr
