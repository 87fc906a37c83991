// Tests of the sysop's request to send the caller back to the BBS.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/sysop_keys.h"

namespace brtr::test {
namespace {


std::string RequestLine(std::size_t indent, const std::string& bbs) {
  return Y + std::string(indent, ' ') + "Sysop " + R + "has requested that you " + W + "return " + R + "to " + Y +
         bbs + Y + " . . .\r\n";
}

TEST(ReturnRequest, CentresTheRequestOnTheBbsNameAndHandsBack) {
  struct Case {
    std::string bbs;
    std::size_t indent;
  };
  const Case cases[] = {
      {"DOS", 17},
      {"Test BBS", 14},
      {std::string(35, 'b'), 1},
      {std::string(36, 'b'), 0},
      {std::string(37, 'b'), 0},
      {std::string(50, 'b'), 0},  // a longer name starts at the margin
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bbs);
    PromptVisit p(RemoteDoorSys(), c.bbs);
    p.v.host.After(5, [&] { p.v.host.SysopSends(kF10); });
    EXPECT_EQ(p.Run(), VisitEnd::kHandedBack);
    EXPECT_EQ(p.AfterPrompt(), "\r\n\r\n" + RequestLine(c.indent, c.bbs) + "\r\n" + kHandBack);
  }
}

TEST(ReturnRequest, OneLineEndWhenTheCallerWasTyping) {
  PromptVisit p;
  p.v.host.After(5, [&] { p.v.caller().Type("ab"); });
  p.v.host.After(6, [&] { p.v.host.SysopSends(kF10); });
  EXPECT_EQ(p.Run(), VisitEnd::kHandedBack);
  EXPECT_EQ(p.AfterPrompt(), "ab\r\n" + RequestLine(14, "Test BBS") + "\r\n" + kHandBack);
}

TEST(ReturnRequest, ALocalVisitShowsItOnTheSysopsScreenOnly) {
  Visit v;
  std::vector<std::string> answers;
  v.host.After(5, [&] { v.host.SysopSends(kF10); });
  EXPECT_EQ(v.Run("LOCAL", Prompting(answers)), VisitEnd::kHandedBack);
  EXPECT_FALSE(v.caller().open);
  // The prompt's row, two line ends, the request, a blank line, the hand-back.
  EXPECT_EQ(v.Row(1), "Answer:");
  EXPECT_EQ(v.Row(3), std::string(17, ' ') + "Sysop has requested that you return to DOS . . .");
  EXPECT_EQ(v.Row(4), "");
  EXPECT_EQ(v.Row(5), "Closing The Barterama Door");
  EXPECT_EQ(v.Row(6), "Now Returning to BBS");
  // The pieces in yellow, red, white, red and yellow.
  EXPECT_EQ(v.screen().At(3, 18).attr, Attr(14, 0));
  EXPECT_EQ(v.screen().At(3, 24).attr, Attr(12, 0));
  EXPECT_EQ(v.screen().At(3, 47).attr, Attr(15, 0));
  EXPECT_EQ(v.screen().At(3, 54).attr, Attr(12, 0));
  EXPECT_EQ(v.screen().At(3, 57).attr, Attr(14, 0));
}

TEST(ReturnRequest, TimeThatHasRunOutEndsTheVisitWithTheTimeLimitInstead) {
  PromptVisit p(RemoteDoorSys("John Smith", "1"));
  p.v.host.After(5, [&] { p.v.host.SysopSends(kF10); });
  EXPECT_EQ(p.Run(), VisitEnd::kTimeLimit);
  const std::string got = p.v.Received();
  EXPECT_TRUE(got.ends_with("\r\nTIME LIMIT EXCEEDED!\r\n\x1b[0m")) << got;
  EXPECT_EQ(got.find("has requested"), std::string::npos);
}

}  // namespace
}  // namespace brtr::test
