// Tests of the sysop's key decoder: one table of bytes and keys, and the lone Escape's timing.
#include "screen/key_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace brtr {

// Lets the tests see how many bytes the decoder holds for an unfinished sequence.
struct KeyDecoderAccess {
  static std::size_t PendingBytes(const KeyDecoder& decoder) { return decoder.pending_.size(); }
};

namespace {

using namespace std::string_literals;

// A Shift modifier is expected to come out as the left Shift flag, whichever key was really held,
// since the bytes do not tell them apart.
constexpr std::uint8_t kS = shift::kLeftShift;
constexpr std::uint8_t kA = shift::kAlt;
constexpr std::uint8_t kC = shift::kCtrl;

// Expected keys are filled in field by field. A character key has its scan code and flags at zero,
// and an extended key has its character at zero.
PcKey Ch(std::uint8_t ch) { return PcKey{ch, 0, 0}; }
PcKey Ext(std::uint8_t scan_code, std::uint8_t flags = 0) { return PcKey{0, scan_code, flags}; }
// The scan codes run in two separate ranges: F1 is 58 + 1 = 59 and F10 is 58 + 10 = 68, but F11
// jumps to 122 + 11 = 133 and F12 to 134.
PcKey Fn(int n, std::uint8_t flags = 0) {
  return Ext(static_cast<std::uint8_t>(n <= 10 ? 58 + n : 122 + n), flags);
}

// Takes the keys that are already settled. An unfinished sequence gives nothing here and stays in
// the decoder with its deadline.
std::vector<PcKey> Drain(KeyDecoder& decoder) {
  std::vector<PcKey> keys;
  while (std::optional<PcKey> key = decoder.Next()) keys.push_back(*key);
  return keys;
}

// Gives the whole string one timestamp, so no time passes between its bytes. The cast keeps bytes
// from 0x80 up from turning negative where char is signed.
void FeedAll(KeyDecoder& decoder, const std::string& bytes, long long now_ms) {
  for (char c : bytes) decoder.Feed(static_cast<std::uint8_t>(c), now_ms);
}

// Makes a failing case readable in the trace: "\x1b[A" becomes "ESC [ A ". Space, control bytes
// and bytes above 126 are shown as decimal numbers, so 0xC3 becomes "<195> ".
std::string Describe(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    // Without the unsigned type, 0xC3 would be -61 where char is signed and would print as that.
    const auto b = static_cast<unsigned char>(c);
    if (b == 27) {
      out += "ESC ";
    } else if (b > 32 && b < 127) {
      out += static_cast<char>(b);
      out += ' ';
    } else {
      out += "<" + std::to_string(b) + "> ";
    }
  }
  return out;
}

// One input and the keys it must give, in order. An empty key list means the bytes are swallowed.
// The input is a std::string so that it can hold a zero byte, and the table test calls back() on
// it, so it must not be empty.
struct Case {
  std::string bytes;
  std::vector<PcKey> keys;
};

// Bytes arriving together, all at one moment; each case must leave nothing pending.
const std::vector<Case> kCases = {
    // Typed characters and control keys.
    {"a", {Ch('a')}},
    {"Z~ ", {Ch('Z'), Ch('~'), Ch(' ')}},
    {"\x01\x1a", {Ch(1), Ch(26)}},
    {"\r", {Ch(13)}},
    {"\t", {Ch(9)}},
    {"\x08", {Ch(8)}},
    {"\x7f", {Ch(8)}},
    {"\0a"s, {Ch('a')}},

    // Arrows, both cursor-key modes.
    {"\x1b[A", {Ext(scan::kUp)}},
    {"\x1b[B", {Ext(scan::kDown)}},
    {"\x1b[C", {Ext(scan::kRight)}},
    {"\x1b[D", {Ext(scan::kLeft)}},
    {"\x1bOA", {Ext(scan::kUp)}},
    {"\x1bOB", {Ext(scan::kDown)}},
    {"\x1bOC", {Ext(scan::kRight)}},
    {"\x1bOD", {Ext(scan::kLeft)}},

    // Home and End as xterm, VT220, rxvt and the Linux console send them.
    {"\x1b[H", {Ext(71)}},
    {"\x1b[F", {Ext(79)}},
    {"\x1bOH", {Ext(71)}},
    {"\x1bOF", {Ext(79)}},
    {"\x1b[1~", {Ext(71)}},
    {"\x1b[4~", {Ext(79)}},
    {"\x1b[7~", {Ext(71)}},
    {"\x1b[8~", {Ext(79)}},

    // The editing block; Delete is an extended key, not a character.
    {"\x1b[2~", {Ext(82)}},
    {"\x1b[3~", {Ext(83)}},
    {"\x1b[5~", {Ext(73)}},
    {"\x1b[6~", {Ext(81)}},

    // Function keys.
    {"\x1bOP\x1bOQ\x1bOR\x1bOS", {Fn(1), Fn(2), Fn(3), Fn(4)}},
    {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~", {Fn(1), Fn(2), Fn(3), Fn(4)}},
    {"\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", {Fn(1), Fn(2), Fn(3), Fn(4), Fn(5)}},
    {"\x1b[15~", {Fn(5)}},
    {"\x1b[17~", {Fn(6)}},
    {"\x1b[18~", {Ext(65)}},
    {"\x1b[19~", {Fn(8)}},
    {"\x1b[20~", {Fn(9)}},
    {"\x1b[21~", {Ext(68)}},
    {"\x1b[23~", {Ext(133)}},
    {"\x1b[24~", {Ext(134)}},

    // xterm's modifiers: 1 + Shift 1 + Alt 2 + Ctrl 4, on the key's own scan code.
    {"\x1b[1;1A", {Ext(scan::kUp)}},
    {"\x1b[1;2A", {Ext(scan::kUp, kS)}},
    {"\x1b[1;3D", {Ext(scan::kLeft, kA)}},
    {"\x1b[1;5C", {Ext(scan::kRight, kC)}},
    {"\x1b[1;8H", {Ext(71, kS | kA | kC)}},
    {"\x1b[1;6F", {Ext(79, kS | kC)}},
    {"\x1b[1;2P", {Fn(1, kS)}},
    {"\x1b[1;7S", {Fn(4, kA | kC)}},
    {"\x1b[3;5~", {Ext(83, kC)}},
    {"\x1b[5;2~", {Ext(73, kS)}},
    {"\x1b[15;2~", {Fn(5, kS)}},
    {"\x1b[18;5~", {Fn(7, kC)}},
    {"\x1b[21;3~", {Fn(10, kA)}},
    {"\x1b[24;4~", {Ext(134, kS | kA)}},
    {"\x1bO2P", {Fn(1, kS)}},
    // Modifiers out of range, or on keys we do not know, name no key.
    {"\x1b[1;9A", {}},
    {"\x1b[1;0A", {}},
    {"\x1b[2;5A", {}},
    {"\x1b[99;5~", {}},
    {"\x1b[1;5Z", {}},

    // Alt+letter arrives as ESC letter; an upper-case letter adds Shift.
    {"\x1b" "d", {Ext(scan::kD, kA)}},
    {"\x1b" "D", {Ext(scan::kD, kA | kS)}},
    {"\x1bq\x1bp\x1b" "a\x1bl\x1bz\x1bm", {Ext(16, kA), Ext(25, kA), Ext(30, kA), Ext(38, kA),
                                          Ext(44, kA), Ext(50, kA)}},
    {"\x1bQ\x1bM", {Ext(16, kA | kS), Ext(50, kA | kS)}},
    {"\x1b" "o", {Ext(24, kA)}},
    {"\x1b" "1\x1b" "5\x1b" "9\x1b" "0", {Ext(120, kA), Ext(124, kA), Ext(128, kA), Ext(129, kA)}},
    // ESC with anything else is no key at all.
    {"\x1b-", {}},
    {"\x1b\r", {}},
    {"\x1b\x7f", {}},
    {"\x1b\xc3\xa9", {}},
    {"\x1b-x", {Ch('x')}},

    // UTF-8 becomes code page 437, or nothing.
    {"\xc3\xa9", {Ch(0x82)}},
    {"\xe2\x96\x91", {Ch(0xB0)}},
    {"caf\xc3\xa9!", {Ch('c'), Ch('a'), Ch('f'), Ch(0x82), Ch('!')}},
    {"\xf0\x9f\x98\x80", {}},
    {"\xf0\x9f\x98\x80x", {Ch('x')}},
    {"\x80\xbfx", {Ch('x')}},
    {"\xc0\xaf\xc1\xbf", {}},
    {"\xe0\x80\xaf", {}},
    {"\xed\xa0\x80", {}},
    {"\xf4\x90\x80\x80", {}},
    {"\xf8\xfe\xff", {}},
    {"\xc3x", {Ch('x')}},
    {"\xc3x\xa9", {Ch('x')}},
    {"\xc3\x1b[A\xa9", {Ext(scan::kUp)}},
    {"\xe2\x96\x1b[A", {Ext(scan::kUp)}},
    {"\xc3\x7f", {Ch(8)}},

    // Sequences that name no key are swallowed whole.
    {"\x1b[?1;2cx", {Ch('x')}},
    {"\x1b[12;40R", {}},
    {"\x1b[?2004;1$yx", {Ch('x')}},
    {"\x1b[I\x1b[O", {}},
    {"\x1b[99~", {}},
    {"\x1b[27;5;13~", {}},
    {"\x1b[[Z", {}},
    {"\x1bOZ", {}},
    // Bracketed paste: the markers go, the pasted text stays.
    {"\x1b[200~hi\r\x1b[201~", {Ch('h'), Ch('i'), Ch(13)}},

    // A byte that cannot go on a sequence ends it and counts on its own.
    {"\x1b[1\r", {Ch(13)}},
    {"\x1b[2\x7f", {Ch(8)}},
    {"\x1b[\x1b[A", {Ext(scan::kUp)}},
    {"\x1b[[\x1b", {Ch(27)}},
    {"\x1bO\r", {Ext(24, kA | kS), Ch(13)}},
    {"\x1bO5\r", {Ch(13)}},
    {"\x1b\x1b[A", {Ch(27), Ext(scan::kUp)}},
    {"\x1b\x1b\x1b" "d", {Ch(27), Ch(27), Ext(scan::kD, kA)}},

    // A sequence longer than any key is swallowed without being kept.
    {"\x1b[" + std::string(40, '1') + "~a", {Ch('a')}},
    {"\x1b[" + std::string(14, '1') + "~a", {Ch('a')}},
    {"\x1bO" + std::string(30, '5') + "Pb", {Ch('b')}},
};

TEST(KeyDecoderTest, DecodesBytesArrivingTogether) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(Describe(c.bytes));
    KeyDecoder decoder;
    FeedAll(decoder, c.bytes, 1000);
    // A final ESC may still be the start of a sequence, so its key appears once the timeout has
    // passed. Other cases get no Expire and must settle from their bytes alone.
    if (c.bytes.back() == '\x1b') decoder.Expire(1000 + KeyDecoder::kEscapeTimeoutMs);
    EXPECT_EQ(Drain(decoder), c.keys);
    EXPECT_EQ(decoder.Deadline(), std::nullopt);
  }
}

TEST(KeyDecoderTest, LoneEscapeSettlesExactlyAtTheTimeout) {
  KeyDecoder decoder;
  EXPECT_EQ(decoder.Deadline(), std::nullopt);
  decoder.Feed(27, 1000);
  // The literal times here and in the tests below fix the timeout at 50 ms: 1000 + 50 = 1050.
  // Changing kEscapeTimeoutMs means changing them too.
  EXPECT_EQ(decoder.Deadline(), 1050);
  // One millisecond early, Expire must change nothing: no key comes out and the deadline stays.
  // The limit itself counts as expired, as the call with 1050 shows.
  decoder.Expire(1049);
  EXPECT_EQ(decoder.Next(), std::nullopt);
  EXPECT_EQ(decoder.Deadline(), 1050);
  decoder.Expire(1050);
  EXPECT_EQ(decoder.Next(), Ch(27));
  EXPECT_EQ(decoder.Next(), std::nullopt);
  EXPECT_EQ(decoder.Deadline(), std::nullopt);
}

// ESC O cut short is still a whole Alt+Shift+O, scan code 24, so it gives that key. ESC [ has no
// such second reading and gives nothing, and neither does ESC O 5, where the digit has already
// ruled the letter out.
TEST(KeyDecoderTest, UnfinishedSequencesSettleAtTheTimeout) {
  const std::vector<Case> cases = {
      {"\x1b", {Ch(27)}},
      {"\x1bO", {Ext(24, kA | kS)}},
      {"\x1b[", {}},
      {"\x1b[1", {}},
      {"\x1b[1;5", {}},
      {"\x1b[[", {}},
      {"\x1bO5", {}},
      {"\x1b[" + std::string(40, '1'), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.bytes));
    KeyDecoder decoder;
    FeedAll(decoder, c.bytes, 0);
    // The overlong run of digits must keep its deadline as well, or the decoder would go on
    // swallowing input after the timeout.
    EXPECT_EQ(decoder.Deadline(), 50);
    decoder.Expire(49);
    EXPECT_EQ(Drain(decoder), std::vector<PcKey>{});
    decoder.Expire(50);
    EXPECT_EQ(Drain(decoder), c.keys);
    EXPECT_EQ(decoder.Deadline(), std::nullopt);
  }
}

// Feed has to check the age of the held ESC itself. At 49 ms the 'd' joins it as Alt+D; at 50 ms
// the ESC is settled first, and 'd' follows as a plain character.
TEST(KeyDecoderTest, ByteAfterTheTimeoutNoLongerJoinsTheEscape) {
  // The door may feed the next byte without calling Expire first.
  struct Timed {
    long long at_ms;
    std::vector<PcKey> keys;
  };
  const std::vector<Timed> cases = {
      {49, {Ext(scan::kD, kA)}},
      {50, {Ch(27), Ch('d')}},
      {500, {Ch(27), Ch('d')}},
  };
  for (const Timed& c : cases) {
    SCOPED_TRACE(c.at_ms);
    KeyDecoder decoder;
    decoder.Feed(27, 0);
    decoder.Feed('d', c.at_ms);
    EXPECT_EQ(Drain(decoder), c.keys);
    EXPECT_EQ(decoder.Deadline(), std::nullopt);
  }
}

TEST(KeyDecoderTest, EscapeEscapeGivesTheFirstAtOnceAndTimesTheSecond) {
  KeyDecoder decoder;
  decoder.Feed(27, 0);
  decoder.Feed(27, 10);
  EXPECT_EQ(decoder.Next(), Ch(27));
  EXPECT_EQ(decoder.Next(), std::nullopt);
  // The second ESC starts its own wait at 10, so the deadline is 10 + 50 = 60 and not the first
  // one's 50.
  EXPECT_EQ(decoder.Deadline(), 60);
  decoder.Expire(59);
  EXPECT_EQ(decoder.Next(), std::nullopt);
  decoder.Expire(60);
  EXPECT_EQ(decoder.Next(), Ch(27));
  EXPECT_EQ(decoder.Deadline(), std::nullopt);
}

TEST(KeyDecoderTest, SequenceSplitAcrossFeedsDecodesWithinTheTimeout) {
  struct Piece {
    std::string bytes;
    long long at_ms;
  };
  // Pieces are fed in order to one decoder, and keys lists what they give together.
  struct Split {
    std::vector<Piece> pieces;
    std::vector<PcKey> keys;
  };
  // The UTF-8 case spreads one character over nine seconds and still expects it whole: the timeout
  // applies to escape sequences, not to a partly received character.
  const std::vector<Split> cases = {
      {{{"\x1b", 0}, {"[", 20}, {"1", 30}, {"5", 40}, {"~", 49}}, {Fn(5)}},
      {{{"\x1b", 100}, {"O", 149}, {"P", 149}}, {Fn(1)}},
      {{{"\x1b[1;", 0}, {"5A", 30}}, {Ext(scan::kUp, kC)}},
      {{{"\x1b[[", 0}, {"E", 49}}, {Fn(5)}},
      {{{"\xe2", 0}, {"\x96", 400}, {"\x91", 9000}}, {Ch(0xB0)}},
      // The time is counted from the ESC, not from the latest byte.
      {{{"\x1b", 0}, {"[", 30}, {"A", 50}}, {Ch('A')}},
      {{{"\x1b", 0}, {"O", 30}, {"P", 50}}, {Ext(24, kA | kS), Ch('P')}},
  };
  for (const Split& c : cases) {
    std::string all;
    for (const Piece& piece : c.pieces) all += piece.bytes;
    SCOPED_TRACE(Describe(all));
    KeyDecoder decoder;
    std::vector<PcKey> keys;
    for (const Piece& piece : c.pieces) {
      // Plays a caller that settles an overdue sequence before feeding more. With ESC at 0, '[' at
      // 30 and 'A' at 50, the deadline 50 has been reached, so ESC [ is dropped and 'A' arrives as
      // a typed letter.
      if (decoder.Deadline() && *decoder.Deadline() <= piece.at_ms) decoder.Expire(piece.at_ms);
      FeedAll(decoder, piece.bytes, piece.at_ms);
      // Draining after each piece and appending keeps the keys in the order they were settled.
      for (const PcKey& key : Drain(decoder)) keys.push_back(key);
    }
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(decoder.Deadline(), std::nullopt);
  }
}

TEST(KeyDecoderTest, EndlessSequenceKeepsOnlyAFewBytes) {
  KeyDecoder decoder;
  decoder.Feed(27, 0);
  decoder.Feed('[', 0);
  for (int i = 0; i < 100000; ++i) {
    // Digits and semicolons never end the sequence, and the clock stays at 0, so neither a final
    // byte nor the timeout can stop it from growing.
    decoder.Feed(static_cast<std::uint8_t>(i % 2 ? ';' : '7'), 0);
    // ASSERT stops at the first failure, where EXPECT could report one for each of the 100000
    // rounds.
    ASSERT_LE(KeyDecoderAccess::PendingBytes(decoder), 16u);
  }
  // The '~' finally ends the sequence, which names no key. The 'x' after it shows that decoding is
  // back to normal.
  decoder.Feed('~', 0);
  decoder.Feed('x', 0);
  EXPECT_EQ(Drain(decoder), std::vector<PcKey>{Ch('x')});
}

TEST(KeyDecoderTest, RandomBytesGiveOnlySaneKeys) {
  // In order: function keys, cursor and editing keys, letters, then Alt with a digit. Gaps such as
  // 74, 76 and 78 are deliberate, so a key with one of those codes fails the test.
  const std::set<int> scans = {59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 133, 134, 71, 72, 73,
                               75, 77, 79, 80, 81, 82, 83, 16, 17, 18, 19, 20, 21, 22, 23,
                               24, 25, 30, 31, 32, 33, 34, 35, 36, 37, 38, 44, 45, 46, 47,
                               48, 49, 50, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129};
  // Bytes that steer into sequences come up far more often than chance would have them.
  const std::string steering = "\x1b\x1b\x1b[[[OO;;~~0123456789ABCDHFPQRS\r\x7f\xc3\xe2\x96";
  // With a fixed seed the generator gives the same numbers on each run, so a failure can be
  // repeated.
  std::mt19937 random(20240117);
  KeyDecoder decoder;
  long long now = 0;
  for (int i = 0; i < 100000; ++i) {
    // About three rounds in four leave the clock alone, so sequences can complete. Otherwise it
    // moves by 0 to 39 ms: one step cannot outlast the 50 ms timeout, but two together can.
    now += static_cast<long long>(random() % 4 == 0 ? random() % 40 : 0);
    // About half the overdue deadlines get an Expire; the rest are left for the next Feed to
    // settle, so both ways of calling are covered.
    if (decoder.Deadline() && *decoder.Deadline() <= now && random() % 2) decoder.Expire(now);
    // Half the bytes cover the full range 0 to 255, and the other half come from the steering
    // string.
    const std::uint8_t byte = random() % 2
                                  ? static_cast<std::uint8_t>(random())
                                  : static_cast<std::uint8_t>(steering[random() % steering.size()]);
    decoder.Feed(byte, now);
    ASSERT_LE(KeyDecoderAccess::PendingBytes(decoder), 16u);
    if (decoder.Deadline()) {
      // After a Feed at now, an overdue sequence must already be settled, so a remaining deadline
      // lies in the future. It cannot be later than now plus the timeout, because its ESC arrived
      // no later than now.
      ASSERT_GT(*decoder.Deadline(), now);
      ASSERT_LE(*decoder.Deadline(), now + KeyDecoder::kEscapeTimeoutMs);
    }
    while (std::optional<PcKey> key = decoder.Next()) {
      // A key is either a character with no scan code and no flags, or an extended key with a
      // known scan code. An all-zero key falls in the second branch and fails, as 0 is not in the
      // set.
      if (key->ch != 0) {
        // The int conversion prints the code as a number; an 8-bit value would be printed as a
        // character.
        ASSERT_EQ(key->scan, 0) << int{key->ch};
        ASSERT_EQ(key->flags, 0) << int{key->ch};
      } else {
        ASSERT_TRUE(scans.count(key->scan)) << int{key->scan};
        ASSERT_EQ(key->flags & ~(kS | kA | kC), 0) << int{key->flags};
      }
    }
  }
  // An ESC may have come with the very last byte, so the full timeout is added to reach whatever
  // deadline is left.
  decoder.Expire(now + KeyDecoder::kEscapeTimeoutMs);
  EXPECT_EQ(decoder.Deadline(), std::nullopt);
}

}  // namespace
}  // namespace brtr
