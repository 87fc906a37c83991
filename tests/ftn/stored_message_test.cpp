// Tests of the stored-message writer and reader, the door's kludge, and what a message of the
// area is to the import: the door's own messages, and messages a tosser made (fixtures).
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ftn/ad_kludge.h"
#include "ftn/ad_message.h"
#include "ftn/stored_message.h"
#include "support/ads_records.h"
#include "terminal/text.h"

namespace brtr::ftn {
namespace {

// The address must parse, since the result is dereferenced unchecked. It also goes into the origin
// text, so the origin line of 21:1/100 shows it twice: " * Origin: Board 21:1/100 (21:1/100)".
NetSettings Board(const std::string& address) {
  return NetSettings{"BARTERAMA", *ParseAddress(address), "Board " + address, "msgs"};
}

// The tests import as 21:1/102, so a message claiming that address counts as the board's own;
// 21:1/100 plays the sender.
const NetSettings kHere = Board("21:1/102");
const NetSettings kThere = Board("21:1/100");
// A fixed time lets the header's date field be compared byte for byte, as "25 Dec 26  14:03:07".
const LocalTime kNow{2026, 12, 25, 14, 3, 7, 0};

// Binary mode keeps the CR and NUL bytes as they are. A file that can't be opened also yields an
// empty string, so the check on the stream is what tells it from empty.msg; it is an EXPECT
// because ASSERT can't be used in a function that returns a value.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(BARTERAMA_SOURCE_DIR) + "/tests/ftn/fixtures/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The empty middle line is there to show that blank lines survive writing and reading.
AdRecord SampleAd() {
  return test::MakeAd("ANN ABLE", "12-20-2026", "Bicycle", {"Red bicycle, three gears.", "", "Call after six."});
}

// The message of an ad as a tosser of the net stores it on another board: Local gone, Sent
// set, the addresses zero, the SEEN-BY and PATH of its way.
StoredMessage AsTossed(StoredMessage m, const std::string& path = "1/100 1/101") {
  // Assigned and not or-ed in, so that Local goes away; a message still marked Local that names
  // another board is refused by ClassifyMessage.
  m.header.attributes = attribute::kSent;
  // With the header's addresses zero, the sender can only be learnt from the MSGID, the origin
  // line, the kludge and the PATH.
  m.header.orig_zone = m.header.orig_net = m.header.orig_node = m.header.orig_point = 0;
  m.seen_by = {"1/100 1/101 1/102"};
  // The first node of the PATH has to be the sender's: the default begins with 1/100 to suit
  // kThere, and a message from another node needs its own path.
  m.path = {path};
  return m;
}

// Checks the written bytes at fixed offsets first, then reads the same bytes back. The fields
// start at 0, 36, 72 and 144, each text ending in a NUL; the expected strings are given a length
// because a plain literal would stop at that NUL.
TEST(StoredMessage, AnAdsMessageIsWhatAReaderShowsAndReadsBackWhole) {
  const AdKey key{*ParseAddress("21:1/100"), 0x2a};
  const std::string bytes = MessageBytes(AdMessage(kThere, key, SampleAd(), kNow));
  ASSERT_GT(bytes.size(), kHeaderSize);
  EXPECT_EQ(bytes.substr(0, 9), std::string("ANN ABLE\0", 9));
  EXPECT_EQ(bytes.substr(36, 4), std::string("All\0", 4));
  EXPECT_EQ(bytes.substr(72, 8), std::string("Bicycle\0", 8));
  EXPECT_EQ(bytes.substr(144, 20), std::string("25 Dec 26  14:03:07\0", 20));
  // The attributes are a 16-bit word with the low byte first, so 00 01 is 0x0100.
  EXPECT_EQ(static_cast<unsigned char>(bytes[186]), 0x00);
  EXPECT_EQ(static_cast<unsigned char>(bytes[187]), 0x01) << "attributes: Local";
  const std::string text = bytes.substr(kHeaderSize);
  // The literals are split after \x01 where the next letter is C or B, as these are hex digits and
  // would be taken into the escape. The serial 0x2a is written as eight hex digits, 0000002a.
  EXPECT_TRUE(text.starts_with("\x01MSGID: 21:1/100 0000002a\r\x01PID: Barterama 1.52\r\x01" "CHRS: CP437 2\r"
                               "\x01" "BRTR: AD 1 21:1/100 0000002a\r\x01" "BRTR: REC 00 "))
      << text;
  // Each line ends in a CR alone, so the ad's empty line appears as two CRs in a row. The closing
  // NUL is appended separately, since it would be lost from a literal.
  EXPECT_TRUE(text.ends_with("\rRed bicycle, three gears.\r\rCall after six.\r--- The Barterama Door 1.52\r"
                             " * Origin: Board 21:1/100 (21:1/100)\r" + std::string(1, '\0')))
      << text;
  for (const auto& line : AdMessage(kThere, key, SampleAd(), kNow).kludges) EXPECT_LE(line.size(), 79u) << line;

  const auto read = ReadStoredMessage(bytes);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->header.from, "ANN ABLE");
  EXPECT_EQ(read->header.subject, "Bicycle");
  EXPECT_EQ(read->header.orig_node, 100);
  // The reader has taken the kludges, tear line and origin line out of the text, leaving just the
  // lines of the ad.
  EXPECT_EQ(read->text, (std::vector<std::string>{"Red bicycle, three gears.", "", "Call after six."}));
  EXPECT_EQ(read->tear, "--- The Barterama Door 1.52");
  EXPECT_EQ(read->origin, " * Origin: Board 21:1/100 (21:1/100)");
  // The record is rebuilt from the kludges and not from the readable text, so it can equal the ad
  // exactly.
  const DoorKludge kludge = DecodeDoorKludge(read->kludges);
  EXPECT_EQ(kludge.kind, KludgeKind::kAd);
  EXPECT_EQ(kludge.key, key);
  EXPECT_EQ(kludge.record, SampleAd());
}

TEST(StoredMessage, TextLinesThatLookLikeControlLinesAreSetOffByABlank) {
  // The last string is split because \x01b would be read as a single escape with the value 0x1b.
  const AdRecord ad = test::MakeAd("X", "12-20-2026", "Cat", {"SEEN-BY: 1/1", "--- tear", " * Origin: fake (1:1/1)", "AREA:X",
                                                              std::string("a\x01" "b\x1b[2J")});
  const auto m = AdMessage(kThere, AdKey{kThere.address, 1}, ad, kNow);
  // A text line that begins like a control line gets one blank in front, and control bytes become
  // question marks. Without the blank the reader would take the ad's own "SEEN-BY: 1/1" for
  // routing data and its false origin line for the real one, which the checks below rule out.
  EXPECT_EQ(m.text, (std::vector<std::string>{" SEEN-BY: 1/1", " --- tear", "  * Origin: fake (1:1/1)", " AREA:X", "a?b?[2J"}));
  const auto read = ReadStoredMessage(MessageBytes(m));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->seen_by.empty());
  EXPECT_EQ(read->origin, " * Origin: Board 21:1/100 (21:1/100)");
  EXPECT_EQ(DecodeDoorKludge(read->kludges).record, ad) << "the kludge carries the ad exactly";
}

TEST(StoredMessage, TosserMadeMessagesAndDamagedOnesAreReadWithinTheirBounds) {
  const struct {
    const char* file;
    bool message;  // a message at all (at least a header)
    // A null sender or subject leaves that field unchecked for the row.
    const char* from;
    const char* subject;
    MessageKind kind;
  } cases[] = {
      {"plain.msg", true, "Ann Able", "Bicycle", MessageKind::kOther},
      {"no-msgid.msg", true, "Ann Able", "Bicycle", MessageKind::kOther},
      {"from-this-board.msg", true, "Mallory", nullptr, MessageKind::kOther},
      {"controls.msg", true, nullptr, nullptr, MessageKind::kOther},
      {"long.msg", true, nullptr, nullptr, MessageKind::kOther},
      {"empty.msg", false, nullptr, nullptr, MessageKind::kDamaged},
      {"truncated-header.msg", false, nullptr, nullptr, MessageKind::kDamaged},
      {"header-only.msg", true, "Ann Able", "Bicycle", MessageKind::kOther},
      {"truncated-body.msg", true, "Ann Able", "Bicycle", MessageKind::kOther},
      {"no-nul.msg", true, "Ann Able", "Bicycle", MessageKind::kOther},
      {"oversized-fields.msg", true, nullptr, nullptr, MessageKind::kOther},
      {"door-ad.msg", true, "ANN ABLE", "Bicycle, three gears", MessageKind::kAd},
      {"door-withdrawal.msg", true, nullptr, nullptr, MessageKind::kWithdrawal},
      {"door-withdrawal-forged.msg", true, nullptr, nullptr, MessageKind::kRefused},
      {"door-ad-forged-key.msg", true, nullptr, nullptr, MessageKind::kRefused},
      {"door-ad-from-this-board.msg", true, nullptr, nullptr, MessageKind::kOwn},
      {"door-ad-controls.msg", true, nullptr, nullptr, MessageKind::kAd},
      {"door-ad-bad-crc.msg", true, nullptr, nullptr, MessageKind::kDamaged},
      {"door-ad-missing-piece.msg", true, nullptr, nullptr, MessageKind::kDamaged},
      {"door-ad-long-piece.msg", true, nullptr, nullptr, MessageKind::kDamaged},
      {"door-ad-truncated.msg", true, nullptr, nullptr, MessageKind::kDamaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto m = ReadStoredMessage(Fixture(c.file));
    ASSERT_EQ(m.has_value(), c.message);
    // Without a header there is nothing to classify, so rows with message false end here and their
    // kind isn't compared.
    if (!m) continue;
    // Each limit is the field's width less one for the NUL: 36, 36, 72 and 20 bytes leave 35, 35,
    // 71 and 19.
    EXPECT_LE(m->header.from.size(), 35u);
    EXPECT_LE(m->header.to.size(), 35u);
    EXPECT_LE(m->header.subject.size(), 71u);
    EXPECT_LE(m->header.date_time.size(), 19u);
    if (c.from) {
      EXPECT_EQ(m->header.from, c.from);
    }
    if (c.subject) {
      EXPECT_EQ(m->header.subject, c.subject);
    }
    EXPECT_EQ(m->header.attributes, attribute::kSent) << "crashmail stores a tossed message as Sent";
    EXPECT_EQ(ClassifyMessage(*m, kHere).kind, c.kind);
  }
  const auto plain = ReadStoredMessage(Fixture("plain.msg"));
  // crashwrite's MSGID serial changes whenever the fixtures are remade: its form is what stays.
  ASSERT_EQ(plain->kludges.size(), 1u);
  const std::string& msgid = plain->kludges[0];
  EXPECT_TRUE(msgid.starts_with("MSGID: 21:1/100.0 ")) << msgid;
  EXPECT_EQ(msgid.size(), std::string_view("MSGID: 21:1/100.0 ").size() + 8) << msgid;
  // The serial starts at index 18, after 7 characters of "MSGID: ", 10 of the address and a blank.
  EXPECT_EQ(msgid.find_first_not_of("0123456789abcdef", 18), std::string::npos) << msgid;
  // The substring skips "MSGID: ". An unreadable key becomes an empty AdKey, so the check fails
  // without dereferencing an empty optional; the address with .0 equals the one without.
  EXPECT_EQ(ParseKey(std::string_view(msgid).substr(7)).value_or(AdKey{}).address, *ParseAddress("21:1/100"));
  EXPECT_EQ(plain->text.size(), 3u);
  EXPECT_EQ(plain->tear, "--- CrashWrite II/Linux 1.7");
  EXPECT_EQ(plain->origin, " * Origin: Board A (21:1/100.0)");
  EXPECT_EQ(plain->seen_by, std::vector<std::string>{"1/102"});
  EXPECT_EQ(plain->path, std::vector<std::string>{"1/102"});
  const auto full = ReadStoredMessage(Fixture("oversized-fields.msg"));
  EXPECT_EQ(full->header.from, std::string(35, 'F'));
  EXPECT_EQ(full->header.subject, std::string(71, 'S'));
  // One byte over the limit refuses the message whole; it is not cut down to size and read.
  EXPECT_EQ(ReadStoredMessage(std::string(kMostMessageBytes + 1, 'x')), std::nullopt) << "oversized";
}

TEST(AdKludge, EveryByteOfARecordGoesThroughAndDamageIsSeen) {
  std::string bytes(AdRecord::kSize, ' ');
  // As 7 and 256 share no factor, the values repeat only after 256 bytes: index 36 gives 252 and
  // index 37 wraps to 3. Control bytes and the upper half of the code page thus both go through
  // the encoding.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 256);
  const AdRecord ad = AdRecord::FromBytes(bytes);
  const AdKey key{*ParseAddress("2:250/1.7"), 0xdeadbeef};
  const auto lines = EncodeAdKludge(key, ad);
  ASSERT_EQ(lines.size(), 18u);
  // Kludge lines may hold printable ASCII only, whatever bytes the record has. Where char is
  // signed, bytes from 128 up are negative and fail the first comparison.
  for (const auto& line : lines)
    for (const char c : line) EXPECT_TRUE(c >= ' ' && c <= '~') << line;
  const DoorKludge whole = DecodeDoorKludge(lines);
  EXPECT_EQ(whole.kind, KludgeKind::kAd);
  EXPECT_EQ(whole.key, key);
  EXPECT_EQ(whole.record.Bytes(), bytes);

  // Works on a copy of the encoded lines, so that each case starts from an undamaged kludge.
  const auto with = [&](const std::function<void(std::vector<std::string>&)>& change) {
    auto changed = lines;
    change(changed);
    return DecodeDoorKludge(changed).kind;
  };
  // The changes rely on the head being the first line and the CRC the last. Pieces may come in
  // another order and foreign kludges are passed over, but a BRTR line that is unknown, repeated
  // or malformed damages the whole. Copying l[6] over l[5] keeps the count at 18, so that a count
  // alone would not show the loss. BRTRX is a different word, which leaves no door kludge at all.
  const struct {
    const char* what;
    std::function<void(std::vector<std::string>&)> change;
    KludgeKind kind;
  } cases[] = {
      {"other kludges around it", [](auto& l) { l.insert(l.begin(), "MSGID: 1:1/1 1"); l.push_back("TZUTC: 0100"); }, KludgeKind::kAd},
      {"pieces in another order", [](auto& l) { std::swap(l[3], l[9]); }, KludgeKind::kAd},
      {"a piece missing", [](auto& l) { l.erase(l.begin() + 5); }, KludgeKind::kDamaged},
      {"a piece twice", [](auto& l) { l[5] = l[6]; }, KludgeKind::kDamaged},
      {"a digit changed", [](auto& l) { l[4][20] = l[4][20] == '0' ? '1' : '0'; }, KludgeKind::kDamaged},
      {"a piece cut", [](auto& l) { l[4].pop_back(); }, KludgeKind::kDamaged},
      {"no CRC", [](auto& l) { l.pop_back(); }, KludgeKind::kDamaged},
      {"two heads", [](auto& l) { l.push_back(l[0]); }, KludgeKind::kDamaged},
      {"no head", [](auto& l) { l.erase(l.begin()); }, KludgeKind::kDamaged},
      {"another version", [](auto& l) { l[0] = "BRTR: AD 2 2:250/1.7 deadbeef"; }, KludgeKind::kDamaged},
      {"a word unknown", [](auto& l) { l.push_back("BRTR: HELLO"); }, KludgeKind::kDamaged},
      {"a serial too long", [](auto& l) { l[0] = "BRTR: AD 1 2:250/1.7 123456789"; }, KludgeKind::kDamaged},
      {"no kludge of ours", [](auto& l) { l = {"MSGID: 1:1/1 1", "BRTRX: AD"}; }, KludgeKind::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(with(c.change), c.kind);
  }
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u) << "CRC-32's check value";
  EXPECT_EQ(Crc32(""), 0u);
  // A withdrawal carries the key of the ad and its date, not the record.
  const auto withdrawal = DecodeDoorKludge(EncodeWithdrawalKludge(key, "12-20-2026"));
  EXPECT_EQ(withdrawal.kind, KludgeKind::kWithdrawal);
  EXPECT_EQ(withdrawal.key, key);
  EXPECT_EQ(withdrawal.date, "12-20-2026");
  // The encoder writes month 13 as given; it is the decoder that rejects the date.
  EXPECT_EQ(DecodeDoorKludge(EncodeWithdrawalKludge(key, "13-20-2026")).kind, KludgeKind::kDamaged);
}

TEST(ClassifyMessage, OnlyAMessageWhoseOriginsAgreeIsHonoured) {
  const AdKey key{kThere.address, 0x2a};
  const StoredMessage ad = AsTossed(AdMessage(kThere, key, SampleAd(), kNow));
  // The withdrawal has an identity of its own, serial 2b, and names the ad by key 2a. For an ad,
  // the key in the kludge and the MSGID must be the same.
  const AdKey wd_id{kThere.address, 0x2b};
  const StoredMessage withdrawal = AsTossed(WithdrawalMessage(kThere, wd_id, key, SampleAd(), kNow));
  // Takes the message by value, so a row's change doesn't reach the shared ad and withdrawal.
  const auto changed = [](StoredMessage m, const std::function<void(StoredMessage&)>& change) {
    change(m);
    return m;
  };
  // Relies on the MSGID being the first kludge the door writes.
  const auto msgid = [](StoredMessage& m, const std::string& id) { m.kludges[0] = "MSGID: " + id; };
  // Origins that contradict each other give kRefused, while a missing, doubled or unreadable part
  // gives kDamaged. A claim to this board's address comes before both: an origin line of 21:1/102
  // makes the message kOwn even though its MSGID says 21:1/100. The area is compared without
  // regard to case, and a message of another area is kOther whatever kludge it holds.
  const struct {
    const char* what;
    StoredMessage message;
    MessageKind kind;
  } cases[] = {
      {"an ad of 21:1/100", ad, MessageKind::kAd},
      {"its withdrawal", withdrawal, MessageKind::kWithdrawal},
      {"without PATH", changed(ad, [](auto& m) { m.path.clear(); }), MessageKind::kAd},
      {"addresses with .0 and a domain", changed(ad, [&](auto& m) {
         // The .0 and the domain are no part of the comparison, so both still name 21:1/100.
         msgid(m, "21:1/100.0@fidonet 0000002a");
         m.origin = " * Origin: Board (21:1/100.0@fidonet)";
       }), MessageKind::kAd},
      {"this board's own ad", AsTossed(AdMessage(kHere, AdKey{kHere.address, 5}, SampleAd(), kNow)), MessageKind::kOwn},
      {"claiming this board's origin", changed(ad, [](auto& m) { m.origin = " * Origin: me (21:1/102)"; }), MessageKind::kOwn},
      {"a withdrawal from 21:1/101 of 21:1/100's ad", changed(withdrawal, [&](auto& m) {
         // MSGID, origin line and PATH all agree on 21:1/101 here; the refusal comes from the key,
         // which belongs to 21:1/100.
         msgid(m, "21:1/101 0000002b");
         m.origin = " * Origin: B (21:1/101)";
         m.path = {"1/101"};
       }), MessageKind::kRefused},
      {"forged as 21:1/100 but from 21:1/101's PATH", changed(withdrawal, [](auto& m) { m.path = {"1/101 1/102"}; }),
       MessageKind::kRefused},
      {"written here as another board's", changed(withdrawal, [](auto& m) {
         // The Local attribute decides this row, since a missing PATH alone is accepted when the
         // message is Sent.
         m.header.attributes = attribute::kLocal;
         m.path.clear();
       }), MessageKind::kRefused},
      {"MSGID and origin disagree", changed(ad, [](auto& m) { m.origin = " * Origin: B (21:1/101)"; }), MessageKind::kRefused},
      {"an ad whose key is not its MSGID", changed(ad, [&](auto& m) { msgid(m, "21:1/100 0000002b"); }), MessageKind::kRefused},
      {"no MSGID", changed(ad, [](auto& m) { m.kludges.erase(m.kludges.begin()); }), MessageKind::kDamaged},
      {"two MSGIDs", changed(ad, [](auto& m) { m.kludges.push_back(m.kludges[0]); }), MessageKind::kDamaged},
      {"no origin line", changed(ad, [](auto& m) { m.origin.reset(); }), MessageKind::kDamaged},
      {"an origin line without address", changed(ad, [](auto& m) { m.origin = " * Origin: nowhere"; }), MessageKind::kDamaged},
      {"a PATH of no address", changed(ad, [](auto& m) { m.path = {"x"}; }), MessageKind::kDamaged},
      {"a bad date", AsTossed(AdMessage(kThere, key, test::MakeAd("A", "12-32-2026", "C"), kNow)), MessageKind::kDamaged},
      {"a kludge piece lost", changed(ad, [](auto& m) { m.kludges.erase(m.kludges.begin() + 6); }), MessageKind::kDamaged},
      {"another area", changed(ad, [](auto& m) { m.area = "OTHER"; }), MessageKind::kOther},
      {"this area named in small letters", changed(ad, [](auto& m) { m.area = "barterama"; }), MessageKind::kAd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Going through the bytes makes ClassifyMessage judge what the reader yields, not the struct
    // that was built in memory.
    const auto read = ReadStoredMessage(MessageBytes(c.message));
    ASSERT_TRUE(read);
    const AreaMessage m = ClassifyMessage(*read, kHere);
    EXPECT_EQ(m.kind, c.kind) << m.why;
  }
}

TEST(NetworkAd, BytesOutsideThePrintableRangeGoAndTheUserFieldSaysWhere) {
  // The name is 31 characters long, one more than the user field holds even before the address is
  // added.
  AdRecord ad = test::MakeAd("A VERY LONG NAME OF A POSTER XY", "12-20-2026", "Sale\x1b[5m\x07", {"\x1b]0;x\x07\x7f\x9b\xff ok"});
  const AdRecord safe = NetworkAd(ad, *ParseAddress("21:1/100"));
  // The address is kept whole and the name is cut to make room: "@21:1/100" takes 9 of the 30
  // characters, which leaves 21 for the name.
  EXPECT_EQ(safe.user, "A VERY LONG NAME OF A@21:1/100");
  EXPECT_EQ(safe.user.size(), 30u);
  // Each removed byte is replaced by one question mark, so the characters after it keep their
  // columns; FitField gives the expected text the field's full width.
  EXPECT_EQ(safe.category, FitField("Sale?[5m?", 70));
  EXPECT_EQ(safe.lines[0], FitField("?]0;x??\x9b\xff ok", 79)) << "code page 437's glyphs 128-255 stay";
  // The longest address tried takes 23 characters and the @ one more, leaving 6 for the name; ANN
  // fits uncut and three blanks fill the field.
  EXPECT_EQ(NetworkAd(test::MakeAd("ANN", "12-20-2026", "C"), *ParseAddress("32767:32767/32767.32767")).user,
            FitField("ANN@32767:32767/32767.32767", 30));
}

}  // namespace
}  // namespace brtr::ftn
