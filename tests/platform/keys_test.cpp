/*
 * Exercises a key queue that sorts pushed keys two ways: a key accepted by a registered matcher
 * sets a pending mark under the number DefineHotKey returned, while other keys wait for Pop in
 * arrival order. Hot keys are defined before the first push, and marks are read and cleared apart
 * from the queued keys. Each test builds its own queue, so no marks or hot keys carry over.
 */
#include "platform/keys.h"

#include <gtest/gtest.h>

#include <vector>

namespace brtr {
namespace {

const PcKey kF7 = ExtendedKey(scan::kF7);
const PcKey kF10 = ExtendedKey(scan::kF10);
const PcKey kAltD = ExtendedKey(scan::kD, shift::kAlt);

// Captures a copy of the key, so the matcher does not depend on the caller's argument staying
// alive.
KeyQueue::Matcher Is(const PcKey& wanted) {
  return [wanted](const PcKey& key) { return key == wanted; };
}

// Empties the queue as it reads, so a later Empty() sees the drained state.
std::vector<PcKey> PopAll(KeyQueue& queue) {
  std::vector<PcKey> keys;
  while (std::optional<PcKey> key = queue.Pop()) keys.push_back(*key);
  return keys;
}

TEST(KeyQueueTest, OrdinaryKeysComeOutInOrder) {
  KeyQueue queue;
  EXPECT_TRUE(queue.Empty());
  EXPECT_EQ(queue.Pop(), std::nullopt);
  // The second 'a' shows that a repeated character is kept, unlike a repeated hot key.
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
  const int f7 = queue.DefineHotKey(Is(kF7));
  const int f10 = queue.DefineHotKey(Is(kF10));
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
  const int alt_d = queue.DefineHotKey(Is(kAltD));
  // Same scan code as kAltD plus the Ctrl flag. The matcher compares whole keys, so this one is
  // queued instead of marking.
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
  const int f7 = queue.DefineHotKey(Is(kF7));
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
  const int f7 = queue.DefineHotKey(Is(kF7));
  const int f10 = queue.DefineHotKey(Is(kF10));
  queue.Push(kF10);
  EXPECT_FALSE(queue.Pending(f7));
  EXPECT_TRUE(queue.Pending(f10));
  queue.Push(kF7);
  EXPECT_TRUE(queue.Pending(f7));
  // Clearing F7 must leave F10's mark alone, so AnyPending stays true until the second clear.
  queue.ClearPending(f7);
  EXPECT_FALSE(queue.Pending(f7));
  EXPECT_TRUE(queue.Pending(f10));
  EXPECT_TRUE(queue.AnyPending());
  queue.ClearPending(f10);
  EXPECT_FALSE(queue.AnyPending());
  EXPECT_TRUE(queue.Empty());
}

}  // namespace
}  // namespace brtr
