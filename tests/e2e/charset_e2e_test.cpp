// The built door with a caller whose terminal speaks UTF-8 (BRTR_CHARSET=utf-8): the caller
// reads the door's boxes as UTF-8 and types UTF-8, while the door's files stay code page 437.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/door_e2e.h"

namespace brtr::test {
namespace {

std::string Repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// The offset of the first byte that is not part of well-formed UTF-8; npos when all are.
std::size_t FirstNonUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<std::uint8_t>(bytes[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : 0;
    if (length == 0 || i + length > bytes.size()) return i;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<std::uint8_t>(bytes[i + k]) & 0xC0) != 0x80) return i;
    }
    i += length;
  }
  return std::string_view::npos;
}

ProcessOptions WithCharset(const DoorDir& dir, const std::string& charset) {
  ProcessOptions options = dir.Options({"door.cfg"}, CallerLine::kPty);
  options.env = {{"BRTR_CHARSET", charset}};
  return options;
}

TEST(CharsetE2e, TheTitlesBoxesReachTheCallerInTheCharsetOfTheLine) {
  struct Case {
    std::string charset;
    std::string rule;  // the title's first row
    std::string menu_top;
  };
  const std::vector<Case> cases = {
      {"utf-8", "     " + Repeat("─", 70), "┌── The Barterama Ver. 1.52 ────┐"},
      {"cp437", "     " + std::string(70, '\xC4'), "\xDA\xC4\xC4 The Barterama Ver. 1.52 \xC4\xC4\xC4\xC4\xBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("BRTR_CHARSET=" + c.charset);
    DoorDir dir;
    PtyProcess door(WithCharset(dir, c.charset));
    const std::optional<std::string> title = door.ReadUntil(Stream::kCaller, " to continue <--");
    ASSERT_TRUE(title) << door.Output(Stream::kCaller) << SysopRows(door);
    const std::string text = StripAnsi(*title);
    EXPECT_EQ(text.substr(0, text.find("\r\n")), c.rule);
    door.WriteCaller("\r");
    ASSERT_TRUE(door.WaitFor(Stream::kCaller, "Enter Choice >>>")) << door.Unread(Stream::kCaller);
    EXPECT_NE(StripAnsi(door.Output(Stream::kCaller)).find(std::string(23, ' ') + c.menu_top + "\r\n"),
              std::string::npos);
    // The sysop's screen is the same either way.
    EXPECT_TRUE(door.WaitUntil([&] { return ScreenHas(door.Output(Stream::kSysop), "\xDA\xC4\xC4 The Barterama Ver. 1.52"); }))
        << SysopRows(door);
    door.WriteCaller("Q\r");
    ASSERT_TRUE(door.WaitFor(Stream::kCaller, "Now Returning to BBS\r\n"));
    EXPECT_EQ(door.WaitExit(), ExitedWith(0));
    if (c.charset == "utf-8") {
      const std::string& all = door.Output(Stream::kCaller);
      const std::size_t bad = FirstNonUtf8(all);
      EXPECT_EQ(bad, std::string::npos) << "not UTF-8 from " << all.substr(bad == std::string::npos ? 0 : bad, 16);
    }
  }
}

TEST(CharsetE2e, AUtf8CallersKeysAreKeptAsCodePage437) {
  DoorDir dir;
  PtyProcess door(WithCharset(dir, "UTF-8"));
  ToMenu(door);
  if (HasFatalFailure()) return;
  const auto arrives = [&door](std::string_view needle) -> testing::AssertionResult {
    if (door.WaitFor(Stream::kCaller, needle)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "waiting for " << needle << " after:\n" << door.Unread(Stream::kCaller);
  };

  door.WriteCaller("A\r");
  ASSERT_TRUE(arrives("Category: "));
  // The euro has no glyph in code page 437 and the note's byte (13) is Enter: neither is a key.
  door.WriteCaller("Café€ ½ pri♪ce\r");
  ASSERT_TRUE(arrives("Café ½ price"));
  ASSERT_TRUE(arrives("----:---]"));
  // Sent in two pieces that part a character: the door waits for the rest of it.
  door.WriteCaller("Müller ░▒\xe2\x96");
  ASSERT_TRUE(arrives("Müller ░▒"));
  door.WriteCaller("\x93 ±5\r-DONE\r");
  ASSERT_TRUE(arrives("▓ ±5"));
  ASSERT_TRUE(arrives("Is this what you want? (Y/n): "));
  // The preview shows the ad as the caller typed it.
  EXPECT_TRUE(door.WaitUntil([&] { return ScreenHas(door.Output(Stream::kSysop), "Caf\x82 \xAB price"); }))
      << SysopRows(door);
  door.WriteCaller("Y\r");
  ASSERT_TRUE(arrives("Enter Choice >>>"));
  door.WriteCaller("Q\r");
  ASSERT_TRUE(arrives("Now Returning to BBS\r\n"));
  ASSERT_EQ(door.WaitExit(), ExitedWith(0));

  const std::string category = "Caf\x82 \xAB price";
  const std::string line = "M\x81ller \xB0\xB1\xB2 \xF1" "5";
  const std::string ads = ReadFile(dir.Path("brtr.dat"));
  ASSERT_EQ(ads.size(), kRecordSize);
  EXPECT_EQ(ads.substr(0, 30), Pad("JOHN Q. PUBLIC", 30));
  EXPECT_EQ(ads.substr(40), Pad(category, 70) + Pad(line, 79) + std::string(4 * 79, ' '));
  const std::string bulletin = ReadFile(dir.Path("bulletin.txt"));
  EXPECT_NE(bulletin.find("CATEGORY: " + Pad(category, 70) + "\r\n" + Pad(line, 79) + "\r\n"), std::string::npos)
      << bulletin;
  EXPECT_NE(ReadFile(dir.Path("bulletin.ans")).find(category), std::string::npos);
}

TEST(CharsetE2e, AnUnknownCharsetIsABadFileNameBeforeTheCallerSeesAnything) {
  for (const std::string charset : {"latin1", ""}) {
    SCOPED_TRACE("BRTR_CHARSET='" + charset + "'");
    DoorDir dir;
    PtyProcess door(WithCharset(dir, charset));
    EXPECT_EQ(door.WaitExit(), ExitedWith(1));
    EXPECT_EQ(door.Output(Stream::kCaller), "");
    EXPECT_NE(ReadFile(dir.Path("door.ERR")).find("ERROR 64 at line "), std::string::npos);
    EXPECT_EQ(RowText(ScreenOf(door.Output(Stream::kSysop)), 1), "Bad file name specified") << SysopRows(door);
  }
}

}  // namespace
}  // namespace brtr::test
