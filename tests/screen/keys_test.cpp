// Tests of the key queue and the hot keys it keeps apart.
#include "screen/keys.h"

#include <gtest/gtest.h>

#include <vector>

namespace brtr {
namespace {

// These tests push keys into a KeyQueue and check where each one ends up: a key that matches an
// enabled hot key becomes a pending mark, and other keys are popped in the order they were pushed.
// Each queue test builds its own queue, so no marks carry over, and it uses the ids from
// DefineHotKey to ask about or clear one hot key. The last test needs no queue and checks
// InKeyState against a table of key states.
const PcKey kF7 = ExtendedKey(scan::kF7);
const PcKey kF10 = ExtendedKey(scan::kF10);
const PcKey kAltD = ExtendedKey(scan::kD, shift::kAlt);

// The wanted key is captured by value because the queue calls the matcher on later pushes, after
// this function has returned. Equality covers the whole key, so Ctrl+Alt+D does not match Alt+D.
KeyQueue::Matcher Is(const PcKey& wanted) {
  return [wanted](const PcKey& key) { return key == wanted; };
}

// A hot key defined and enabled, as arming the hot keys leaves it.
int Armed(KeyQueue& queue, KeyQueue::Matcher matches) {
  // Defining alone is not enough: a new hot key starts disabled, and its presses would be queued
  // as ordinary keys until SetEnabled is called.
  const int id = queue.DefineHotKey(std::move(matches));
  queue.SetEnabled(id, true);
  return id;
}

// Reading is destructive: the loop pops until Pop returns nullopt, so a second call would give an
// empty vector.
std::vector<PcKey> PopAll(KeyQueue& queue) {
  std::vector<PcKey> keys;
  while (std::optional<PcKey> key = queue.Pop()) keys.push_back(*key);
  return keys;
}

TEST(KeyQueueTest, OrdinaryKeysComeOutInOrder) {
  KeyQueue queue;
  EXPECT_TRUE(queue.Empty());
  EXPECT_EQ(queue.Pop(), std::nullopt);
  // The letter a appears twice to show that equal keys are kept apart, and F7 is queued here
  // because no hot key is defined.
  const std::vector<PcKey> typed = {CharKey('a'), kF7, CharKey(13), ExtendedKey(scan::kUp),
                                    CharKey('a')};
  for (const PcKey& key : typed) queue.Push(key);
  EXPECT_FALSE(queue.Empty());
  EXPECT_EQ(PopAll(queue), typed);
  EXPECT_TRUE(queue.Empty());
  EXPECT_FALSE(queue.AnyPending());
}

TEST(KeyQueueTest, HotKeyNeverEntersTheQueueAndMarksOnlyItself) {
  KeyQueue queue;
  const int f7 = Armed(queue, Is(kF7));
  const int f10 = Armed(queue, Is(kF10));
  EXPECT_NE(f7, f10);
  queue.Push(CharKey('x'));
  queue.Push(kF7);
  queue.Push(CharKey('y'));
  EXPECT_TRUE(queue.Pending(f7));
  EXPECT_FALSE(queue.Pending(f10));
  EXPECT_TRUE(queue.AnyPending());
  EXPECT_EQ(PopAll(queue), (std::vector<PcKey>{CharKey('x'), CharKey('y')}));
}

TEST(KeyQueueTest, HotKeyMatchesOnlyItsOwnState) {
  KeyQueue queue;
  const int alt_d = Armed(queue, Is(kAltD));
  // This state contains the Alt bit plus Ctrl, so a match that looked only for Alt would take it
  // by mistake. It must come out of the queue as an ordinary key.
  const PcKey ctrl_alt_d = ExtendedKey(scan::kD, shift::kAlt | shift::kCtrl);
  queue.Push(ctrl_alt_d);
  queue.Push(CharKey('d'));
  EXPECT_FALSE(queue.Pending(alt_d));
  queue.Push(kAltD);
  EXPECT_TRUE(queue.Pending(alt_d));
  EXPECT_EQ(PopAll(queue), (std::vector<PcKey>{ctrl_alt_d, CharKey('d')}));
}

TEST(KeyQueueTest, PendingStaysUntilClearedAndRepeatsMarkOnce) {
  KeyQueue queue;
  const int f7 = Armed(queue, Is(kF7));
  for (int i = 0; i < 3; ++i) queue.Push(kF7);
  EXPECT_TRUE(queue.Empty());
  // Reading keys does not take the mark away.
  EXPECT_EQ(queue.Pop(), std::nullopt);
  EXPECT_TRUE(queue.Pending(f7));
  // Three presses are one mark: one clear removes it.
  queue.ClearPending(f7);
  EXPECT_FALSE(queue.Pending(f7));
  EXPECT_FALSE(queue.AnyPending());
  // A press after the clear marks it again.
  queue.Push(kF7);
  EXPECT_TRUE(queue.Pending(f7));
  EXPECT_TRUE(queue.Empty());
}

TEST(KeyQueueTest, TwoHotKeysAreIndependent) {
  KeyQueue queue;
  const int f7 = Armed(queue, Is(kF7));
  const int f10 = Armed(queue, Is(kF10));
  // F10 is pressed first although it was defined second, so a mark that followed definition order
  // instead of the matching key would show up here.
  queue.Push(kF10);
  EXPECT_FALSE(queue.Pending(f7));
  EXPECT_TRUE(queue.Pending(f10));
  queue.Push(kF7);
  EXPECT_TRUE(queue.Pending(f7));
  queue.ClearPending(f7);
  EXPECT_FALSE(queue.Pending(f7));
  EXPECT_TRUE(queue.Pending(f10));
  // AnyPending covers all the marks, so it stays true after F7 is cleared and turns false only
  // once F10 is cleared too.
  EXPECT_TRUE(queue.AnyPending());
  queue.ClearPending(f10);
  EXPECT_FALSE(queue.AnyPending());
  EXPECT_TRUE(queue.Empty());
}

TEST(KeyQueueTest, ADisabledHotKeyIsAnOrdinaryKey) {
  KeyQueue queue;
  const int f7 = queue.DefineHotKey(Is(kF7));
  EXPECT_FALSE(queue.Enabled(f7));
  queue.Push(kF7);
  EXPECT_FALSE(queue.Pending(f7));
  // Popping here also empties the queue before the hot key is enabled, so the final Empty check
  // speaks only of the second press.
  EXPECT_EQ(PopAll(queue), (std::vector<PcKey>{kF7}));
  queue.SetEnabled(f7, true);
  queue.Push(kF7);
  EXPECT_TRUE(queue.Pending(f7));
  EXPECT_TRUE(queue.Empty());
}

TEST(KeyQueueTest, ASuspendedHotKeyStaysPendingButCannotBeServed) {
  KeyQueue queue;
  const int f7 = Armed(queue, Is(kF7));
  const int f10 = Armed(queue, Is(kF10));
  // Suspending differs from disabling: the press is still caught and marked, but it does not count
  // as servable.
  queue.SetSuspended(f7, true);
  queue.Push(kF7);
  queue.Push(kF7);
  EXPECT_TRUE(queue.Pending(f7));
  EXPECT_TRUE(queue.AnyPending());
  EXPECT_FALSE(queue.AnyServable());
  EXPECT_TRUE(queue.Empty()) << "a suspended hot key still never reaches the key reading";
  queue.Push(kF10);
  EXPECT_TRUE(queue.AnyServable());
  // With F10 cleared, the one mark left belongs to the suspended F7, so something is pending but
  // nothing can be served.
  queue.ClearPending(f10);
  EXPECT_FALSE(queue.AnyServable());
  // The mark made during the suspension becomes servable without a new press.
  queue.SetSuspended(f7, false);
  EXPECT_TRUE(queue.AnyServable());
}

// A definition with the Shift bits accepts left, right or both Shifts, while Ctrl, Alt and the
// lock states must be equal. A definition without Shift rejects a key that has it: flags of kAlt
// do not match kAlt | kLeftShift.
TEST(KeyStateTest, ShiftBitsMatchAsOneAndEveryOtherStateExactly) {
  using namespace shift;
  struct Case {
    const char* name;
    PcKey key;
    std::uint8_t flags;  // the definition: state and scan code
    std::uint8_t scan_code;
    bool matches;
  };
  const std::uint8_t alt_shift = kAlt | kEitherShift;
  const std::uint8_t alt_caps = kAlt | kCapsLock;
  const std::uint8_t d = scan::kD;
  const Case cases[] = {
      {"Alt+D for Alt", ExtendedKey(d, kAlt), kAlt, d, true},
      {"Alt+D is not Alt+Shift", ExtendedKey(d, kAlt), alt_shift, d, false},
      {"Alt+left Shift+D for Alt+Shift", ExtendedKey(d, kAlt | kLeftShift), alt_shift, d, true},
      {"Alt+right Shift+D for Alt+Shift", ExtendedKey(d, kAlt | kRightShift), alt_shift, d, true},
      {"Alt+both Shifts+D for Alt+Shift", ExtendedKey(d, alt_shift), alt_shift, d, true},
      {"Alt+Shift+D is not Alt", ExtendedKey(d, kAlt | kLeftShift), kAlt, d, false},
      {"Alt+D with Caps Lock", ExtendedKey(d, alt_caps), alt_caps, d, true},
      {"Alt+D with Caps Lock is not Alt", ExtendedKey(d, alt_caps), kAlt, d, false},
      {"Ctrl+Alt+D is not Alt", ExtendedKey(d, kAlt | kCtrl), kAlt, d, false},
      {"Alt+D with Num Lock is not Alt", ExtendedKey(d, kAlt | kNumLock), kAlt, d, false},
      {"Alt+F1 is not Alt+D", ExtendedKey(scan::kF1, kAlt), kAlt, d, false},
      {"the letter d is no extended key", CharKey('d'), 0, d, false},
      {"F2", ExtendedKey(scan::kF2), 0, scan::kF2, true},
      {"Shift+F2 is not F2", ExtendedKey(scan::kF2, kLeftShift), 0, scan::kF2, false},
  };
  for (const Case& c : cases) {
    // The trace names the failing row, and EXPECT_EQ lets the remaining rows run after a failure.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InKeyState(c.key, c.flags, c.scan_code), c.matches);
  }
}

}  // namespace
}  // namespace brtr
