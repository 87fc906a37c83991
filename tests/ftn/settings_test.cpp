// Tests of brtrnet.cfg: what it sets, and the line every problem names.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ftn/settings.h"

namespace brtr::ftn {
namespace {

// The text mixes CRLF and LF ends, a tab, and blanks around the words; the values must come out
// trimmed, or a stray \r or trailing blank would fail the comparisons below.
TEST(NetSettings, EveryKeywordInAnyCaseWithCommentsAndBlankLines) {
  const auto parsed = ParseNetSettingsText(
      "# the board's network\r\n\r\nAREA  BARTERAMA\r\n  address\t21:1/100.5\norigin The Barter Town BBS  \n"
      "Messages /var/spool/ftn/barterama\n",
      "brtrnet.cfg");
  // This has to stop the test, because the lines after it dereference the settings.
  ASSERT_TRUE(parsed.settings) << parsed.problem;
  EXPECT_EQ(parsed.settings->area, "BARTERAMA");
  EXPECT_EQ(parsed.settings->address, (FtnAddress{21, 1, 100, 5}));
  EXPECT_EQ(parsed.settings->origin, "The Barter Town BBS");
  EXPECT_EQ(parsed.settings->messages, "/var/spool/ftn/barterama");
}

TEST(NetSettings, ProblemsNameTheLine) {
  const std::string good = "Area BARTERAMA\nAddress 21:1/100\nOrigin Town\nMessages msgs\n";
  const struct {
    std::string text;
    std::string problem;
  } cases[] = {
      {"Area BARTERAMA\nAddres 21:1/100\n", "brtrnet.cfg line 2: unknown setting \"Addres\""},
      {"Area BARTERAMA\nAddress 21:1\n", "brtrnet.cfg line 2: Address \"21:1\" is not zone:net/node[.point]"},
      {"Address 0:1/100\n", "brtrnet.cfg line 1: Address \"0:1/100\" is not zone:net/node[.point]"},
      {"Address 21:1/65536\n", "brtrnet.cfg line 1: Address \"21:1/65536\" is not zone:net/node[.point]"},
      {"Address 21:1/100@fidonet\n", "brtrnet.cfg line 1: Address \"21:1/100@fidonet\" is not zone:net/node[.point]"},
      {"Area BAR TER\n", "brtrnet.cfg line 1: Area \"BAR TER\" is no area tag (1 to 60 characters, no blanks)"},
      {"Area\n", "brtrnet.cfg line 1: Area has no value"},
      {"Area A\n\nArea B\n", "brtrnet.cfg line 3: Area is set already on line 1"},
      {"Origin a\x1b[2Jb\n", "brtrnet.cfg line 1: Origin holds a control character"},
      {"Area BARTERAMA\nAddress 21:1/100\nOrigin Town\n", "brtrnet.cfg: no Messages setting"},
      {"Area BARTERAMA\nAddress 21:1/100\nMessages m\nOrigin " + std::string(60, 'x') + "\n",
       "brtrnet.cfg line 4: Origin is 60 characters long; with this address at most 57 fit the origin line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = ParseNetSettingsText(c.text, "brtrnet.cfg");
    EXPECT_FALSE(parsed.settings);
    EXPECT_EQ(parsed.problem, c.problem);
  }
  EXPECT_TRUE(ParseNetSettingsText(good, "brtrnet.cfg").settings);
}

TEST(NetSettings, AValueFromTheFileIsShownWithoutControlsAndCut) {
  // The unknown word is 100 letters and a bell; the problem quotes its first 60 and puts three
  // dots for the rest.
  const auto parsed = ParseNetSettingsText(std::string(100, 'K') + "\x07 x\n", "net.cfg");
  EXPECT_EQ(parsed.problem, "net.cfg line 1: unknown setting \"" + std::string(60, 'K') + "...\"");
}

TEST(FtnAddressText, PointZeroIsTheNodeItself) {
  EXPECT_EQ(ParseAddress("21:1/100.0")->Text(), "21:1/100");
  EXPECT_EQ(ParseAddress("2:250/1.7")->Text(), "2:250/1.7");
  // This parser accepts a @domain and drops it, while the Address setting refuses one.
  EXPECT_EQ(ParseMessageAddress("21:1/100@fsxnet")->Text(), "21:1/100");
  // A point without digits, or anything left over after the address, fails the whole parse.
  EXPECT_FALSE(ParseAddress("21:1/100."));
  EXPECT_FALSE(ParseAddress("21:1/100 "));
  EXPECT_FALSE(ParseAddress("021:1/100x"));
}

}  // namespace
}  // namespace brtr::ftn
