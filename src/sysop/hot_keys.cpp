// The sysop's hot keys: the table of keys and the poll that runs what they ask for.
#include <utility>

#include "sysop/sysop.h"

namespace brtr {
namespace {

// Alt+D in the three keyboard states that drop the sysop to the shell: Alt alone, Alt with
// either Shift, and Alt with Caps Lock on.
constexpr std::uint8_t kAltDStates[] = {shift::kAlt, shift::kAlt | shift::kEitherShift,
                                        shift::kAlt | shift::kCapsLock};

KeyQueue::Matcher KeyIn(std::uint8_t flags, std::uint8_t scan_code) {
  return [flags, scan_code](const PcKey& key) { return InKeyState(key, flags, scan_code); };
}

// A handler's own key stays suspended while it runs, however it is left.
class Suspension {
 public:
  Suspension(KeyQueue& keys, int id) : keys_(keys), id_(id) { keys_.SetSuspended(id_, true); }
  ~Suspension() { keys_.SetSuspended(id_, false); }
  Suspension(const Suspension&) = delete;
  Suspension& operator=(const Suspension&) = delete;

 private:
  KeyQueue& keys_;
  int id_;
};

}  // namespace

Sysop::Sysop(Door& door)
    : door_(door), t_(door.Term), keys_(door.platform().keyboard.Keys()), chat_(door, *this), stats_(door) {}

void Sysop::ArmHotKeys() {
  int alt_d[std::size(kAltDStates)];
  for (std::size_t i = 0; i < std::size(kAltDStates); ++i) {
    alt_d[i] = keys_.DefineHotKey(KeyIn(kAltDStates[i], scan::kD));
  }
  const int f7 = keys_.DefineHotKey(KeyIn(0, scan::kF7));
  const int f10 = keys_.DefineHotKey(KeyIn(0, scan::kF10));
  const int f2 = keys_.DefineHotKey(KeyIn(0, scan::kF2));

  for (const int id : alt_d) keys_.SetEnabled(id, true);
  keys_.SetEnabled(f7, true);
  // No caller on a line: nobody to chat with.
  if (t_.LocalMode) keys_.SetEnabled(f7, false);
  keys_.SetEnabled(f10, true);
  table_ = {{f10, &Sysop::ReturnRequest}, {f7, &Sysop::ChatMode}};
  for (const int id : alt_d) table_.push_back({id, &Sysop::DosDrop});
  table_.push_back({f2, &Sysop::CallerStats});
  keys_.SetEnabled(f2, true);
}

void Sysop::PollHotKeys() {
  if (!keys_.AnyServable()) return;
  for (const HotKey& key : table_) {
    if (!keys_.Pending(key.id) || keys_.Suspended(key.id)) continue;
    keys_.ClearPending(key.id);
    const Suspension own_key(keys_, key.id);
    (this->*key.handler)();
    return;
  }
}

}  // namespace brtr
