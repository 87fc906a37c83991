// Tests of the sysop's chat with the caller.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/sysop_keys.h"

namespace brtr::test {
namespace {

const std::string kOpening = "\r\n\r\n" + G + "[Now in Chat Mode]\r\n" + C + "Hello, JOHN SMITH\r\n\r\n";
const std::string kClosing = "\r\n" + G + "[Chat Mode Ended]\r\n\r\n";

// The caller's bytes from the chat's opening to its closing, both left out.
std::string ChatBytes(const std::string& got) {
  const std::size_t open = got.find(kOpening);
  const std::size_t close = got.find(kClosing);
  if (open == std::string::npos || close == std::string::npos) return "<no chat> " + got;
  return got.substr(open + kOpening.size(), close - open - kOpening.size());
}

// The local row holding `text`, or 0.
int RowOf(Visit& v, const std::string& text) {
  for (int row = 1; row <= 23; ++row)
    if (v.Row(row).find(text) != std::string::npos) return row;
  return 0;
}

TEST(Chat, OpensAndClosesOnBothScreensAndThePromptGoesOn) {
  PromptVisit p;
  Screen during;
  p.v.host.After(5, [&] { p.v.host.SysopSends(kF7); });
  p.v.host.After(6, [&] {
    during = p.v.screen();
    p.v.caller().Type("hi\x1b");
  });
  p.v.host.After(7, [&] { p.v.caller().Type("bye\r"); });
  EXPECT_EQ(p.Run(), VisitEnd::kHandedBack);
  EXPECT_TRUE(p.AfterPrompt().starts_with(kOpening + "hi" + kClosing + "\r\nbye\r\n")) << p.AfterPrompt();
  EXPECT_EQ(p.answers, std::vector<std::string>{"bye"});

  // The sysop alone is told how to leave; the caller's name is greeted in capitals.
  int row = 0;
  for (int r = 1; r <= 23; ++r)
    if (during.RowText(r).starts_with("Sysop, press ESC to exit.")) row = r;
  ASSERT_NE(row, 0);
  EXPECT_EQ(during.At(row, 1).attr, Attr(15, 0));
  EXPECT_EQ(during.At(row, 14).attr, Attr(14, 0));
  EXPECT_EQ(during.At(row, 18).attr, Attr(15, 0));
  EXPECT_TRUE(during.RowText(row + 1).starts_with("Hello, JOHN SMITH"));
  EXPECT_EQ(during.At(row + 1, 1).attr, Attr(11, 0));
  EXPECT_EQ(during.Col(), 1);
  EXPECT_EQ(during.Color(), Attr(11, 0)) << "typing shows in bright cyan";
}

TEST(Chat, EachSideSeesWhatEitherTypes) {
  struct Case {
    std::string name;
    std::string from_caller;
    std::string from_sysop;  // bytes of the sysop's terminal
    std::string sent;        // what the caller receives
    std::string local;       // the local row after the greeting's blank line, trailing blanks cut
  };
  const Case cases[] = {
      {"caller's letters", "abc", "", "abc", "abc"},
      {"sysop's letters", "", "xyz", "xyz", "xyz"},
      {"caller's Enter gets a line feed", "a\rb", "", "a\r\nb", "a"},
      {"sysop's Enter gets one too", "", "a\rb", "a\r\nb", "a"},
      {"caller's line feed goes back bare", "a\nb", "", "a\nb", "a"},
      {"caller's backspace erases on both sides", "ab\b", "", "ab\b \b", "a"},
      {"so does the DEL most terminals send for Backspace", "ab\x7f", "", "ab\b \b", "a"},
      {"sysop's Backspace (127 from a terminal) too", "", "ab\x7f", "ab\b \b", "a"},
      {"a backspace at the start of a line still erases", "\b", "", "\b \b", ""},
      {"control characters are echoed unchanged", "\x01", "", "\x01", "\x01"},
      {"a sysop's arrow key is its two characters", "", "\x1b[A", std::string("\0H", 2), std::string("\0H", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PromptVisit p;
    std::string local;
    p.v.host.After(5, [&] { p.v.host.SysopSends(kF7); });
    if (!c.from_caller.empty()) p.v.host.After(6, [&] { p.v.caller().Type(c.from_caller); });
    if (!c.from_sysop.empty()) p.v.host.After(6, [&] { p.v.host.SysopSends(c.from_sysop); });
    p.v.host.After(7, [&] {
      local = p.v.Row(RowOf(p.v, "Hello, JOHN SMITH") + 2);
      p.v.host.SysopSends("\x1b");
    });
    p.v.host.After(8, [&] { p.v.caller().Type("bye\r"); });
    EXPECT_EQ(p.Run(), VisitEnd::kHandedBack);
    EXPECT_EQ(ChatBytes(p.AfterPrompt()), c.sent);
    EXPECT_EQ(local, c.local);
  }
}

TEST(Chat, TheCallersEscapeEndsItAndAnArrowKeysRestWaitsOnTheLine) {
  PromptVisit p;
  p.v.host.After(5, [&] { p.v.host.SysopSends(kF7); });
  p.v.host.After(6, [&] { p.v.caller().Type("\x1b[A"); });
  p.v.host.After(7, [&] { p.v.caller().Type("\rbye\r"); });
  EXPECT_EQ(p.Run(), VisitEnd::kHandedBack);
  EXPECT_EQ(ChatBytes(p.AfterPrompt()), "");
  EXPECT_EQ(p.answers, (std::vector<std::string>{"[A", "bye"}));
}

TEST(Chat, TheCallerGetsEveryMinuteOfItBackShellIncluded) {
  PromptVisit p;
  double left_before = 0;
  double left_after = 0;
  p.v.host.shell.during = [&] { p.v.host.clock.Advance(10 * 60 * 1000); };
  p.v.host.After(5, [&] {
    left_before = p.v.door->Timer.EndTime - p.v.door->ClockSeconds();
    p.v.host.SysopSends(kF7);
  });
  p.v.host.After(20 * 60, [&] { p.v.host.SysopSends(kAltD); });
  p.v.host.After(30 * 60, [&] {
    p.v.caller().Type("\x1b");
    p.v.host.After(1, [&] {
      left_after = p.v.door->Timer.EndTime - p.v.door->ClockSeconds();
      p.v.caller().Type("bye\r");
    });
  });
  // The chat lasts 40 minutes of a visit that had 44 left: no time limit, no warning.
  EXPECT_EQ(p.Run(), VisitEnd::kHandedBack);
  // Measured one second after the chat's end.
  EXPECT_DOUBLE_EQ(left_after, left_before - 1);
  EXPECT_EQ(p.AfterPrompt().find("MINUTES REMAINING"), std::string::npos);
}

TEST(Chat, AHalfTypedAnswerIsDroppedAndItsLastCharacterShownAfterTheChat) {
  PromptVisit p;
  p.v.host.After(5, [&] { p.v.caller().Type("abc"); });
  p.v.host.After(6, [&] { p.v.host.SysopSends(kF7); });
  p.v.host.After(7, [&] { p.v.caller().Type("\x1b"); });
  p.v.host.After(8, [&] { p.v.caller().Type("d\r"); });
  p.v.host.After(9, [&] { p.v.caller().Type("bye\r"); });
  EXPECT_EQ(p.Run(), VisitEnd::kHandedBack);
  EXPECT_EQ(p.answers, (std::vector<std::string>{"d", "bye"}));
  EXPECT_TRUE(p.AfterPrompt().starts_with("abc" + kOpening + kClosing + "c\r\nd\r\n")) << p.AfterPrompt();
}

TEST(Chat, AnIdleCallerIsHandedBackFourMinutesAfterIt) {
  PromptVisit p;
  const long long start = p.v.host.clock.EpochMs();
  p.v.host.After(100, [&] { p.v.host.SysopSends(kF7); });
  p.v.host.After(200, [&] { p.v.host.SysopSends("\x1b"); });
  EXPECT_EQ(p.Run(), VisitEnd::kIdleLimit);
  // The chat ended 200 s into the prompt's five minutes; the notice came 240 s later.
  const long long ended_after_s = (p.v.host.clock.EpochMs() - start) / 1000;
  EXPECT_GE(ended_after_s, 200 + 240);
  EXPECT_LE(ended_after_s, 200 + 242);
  EXPECT_TRUE(p.AfterPrompt().ends_with("No input in 5 minutes! You will now be returned to the BBS.\r\n\x1b[0m"));
}

TEST(Chat, WaitsWithoutWakingWhileNeitherSideTypes) {
  PromptVisit p;
  int waits_before = 0;
  p.v.host.After(5, [&] {
    p.v.host.SysopSends(kF7);
    waits_before = p.v.host.waits;
  });
  p.v.host.After(3600, [&] {
    p.v.caller().Type("\x1b");
    p.v.host.After(1, [&] { p.v.caller().Type("bye\r"); });
  });
  EXPECT_EQ(p.Run(), VisitEnd::kHandedBack);
  EXPECT_LE(p.v.host.waits - waits_before, 3) << "an hour of silence is one wait";
  // A chat's waits have no deadline of their own.
  EXPECT_EQ(p.v.host.wait_timeouts.at(static_cast<std::size_t>(waits_before)), std::nullopt);
}

TEST(Chat, ACallerWhoHangsUpEndsIt) {
  PromptVisit p;
  p.v.host.After(5, [&] { p.v.host.SysopSends(kF7); });
  p.v.host.After(6, [&] { p.v.caller().carrier = false; });
  EXPECT_EQ(p.Run(), VisitEnd::kCarrierLost);
  EXPECT_EQ(p.AfterPrompt().find("[Chat Mode Ended]"), std::string::npos);
}

}  // namespace
}  // namespace brtr::test
