// Tests of the sysop's hot-key table and its poll.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ads/ads.h"
#include "platform/failure.h"
#include "support/ads_records.h"
#include "support/sysop_keys.h"

namespace brtr::test {
namespace {

// What tells each handler's work apart in the caller's bytes.
constexpr const char* kChatMark = "[Now in Chat Mode]";
constexpr const char* kStatsMark = "Please wait while the sysop performs a needed task.";
constexpr const char* kShellMark = "Sysop has dropped to DOS.";
constexpr const char* kReturnMark = "has requested that you ";

TEST(HotKeys, EachKeyAtAPromptRunsItsHandlerAndThePromptGoesOn) {
  struct Case {
    std::string name;
    std::string_view keys;
    const char* mark;  // nullptr: no handler runs
    int shells;
    bool hands_back;
    // What the sysop or the caller does to end the handler.
    std::function<void(PromptVisit&)> finish;
  };
  const auto sysop_key = [](PromptVisit& p) { p.v.host.SysopTypes("k"); };
  const auto caller_escape = [](PromptVisit& p) { p.v.caller().Type("\x1b"); };
  const auto nothing = [](PromptVisit&) {};
  const Case cases[] = {
      {"F2", kF2, kStatsMark, 0, false, sysop_key},
      {"F2 as the Linux console sends it", "\x1b[[B", kStatsMark, 0, false, sysop_key},
      {"F2 as VT220 and rxvt send it", "\x1b[12~", kStatsMark, 0, false, sysop_key},
      {"F7", kF7, kChatMark, 0, false, caller_escape},
      {"Alt+D", kAltD, kShellMark, 1, false, nothing},
      {"Alt+Shift+D or Alt+D with Caps Lock", kAltShiftD, kShellMark, 1, false, nothing},
      {"F10", kF10, kReturnMark, 0, true, nothing},
      {"Ctrl+Alt+D is no hot key", "\x1b\x04", nullptr, 0, false, nothing},
      {"Shift+F10 is no hot key", "\x1b[21;2~", nullptr, 0, false, nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PromptVisit p;
    p.v.host.After(5, [&] { p.v.host.SysopSends(c.keys); });
    p.v.host.After(10, [&] { c.finish(p); });
    p.v.host.After(15, [&] { p.v.caller().Type("bye\r"); });
    EXPECT_EQ(p.Run(), VisitEnd::kHandedBack);
    const std::string got = p.AfterPrompt();
    for (const char* mark : {kChatMark, kStatsMark, kShellMark, kReturnMark}) {
      EXPECT_EQ(CountOf(got, mark), c.mark != nullptr && std::string(mark) == c.mark ? 1 : 0) << mark;
    }
    EXPECT_EQ(p.v.host.shell.runs, c.shells);
    if (c.hands_back) {
      EXPECT_TRUE(p.answers.empty()) << "the prompt never came back";
    } else {
      EXPECT_EQ(p.answers, std::vector<std::string>{"bye"});
    }
    EXPECT_TRUE(got.ends_with(kHandBack));
  }
}

TEST(HotKeys, AKeyPressedInTheMiddleOfAScreenRunsBetweenItsPieces) {
  PromptVisit p;
  Screen& local = p.v.screen();
  bool pressed = false;
  // The sysop presses F2 when the first piece of the screen is on the local screen.
  p.v.host.display.on_update = [&] {
    if (!pressed && local.RowText(1).starts_with("one")) {
      pressed = true;
      p.v.host.SysopSends(kF2);
    }
  };
  p.v.host.After(5, [&] { p.v.host.SysopTypes("k"); });
  p.v.Run("door.cfg", [](Door& d) {
    d.Term.ShowPieces({{"one ", &Terminal::ShowGreen}, {"two ", &Terminal::ShowYellow}});
    d.Term.EndLine();
  });
  const std::string& got = p.v.Received();
  EXPECT_TRUE(got.starts_with(G + "one  \r\n \r\n" + kStatsMark + "\r\n \r\n\aSysop has finished.  The The Barterama Door will now resume.\r\n" +
                              Y + "two \r\n"))
      << got;
}

TEST(HotKeys, AKeyPressedWhileTheBulletinsAreWrittenRunsBetweenTheAds) {
  PromptVisit p;
  WriteAds(p.v, MakeAds(3, "SOMEONE", kFakeToday));
  int clears = 0;
  p.v.host.display.on_update = [&] {
    clears = CountOf(p.v.Received(), kClearScreen);
    // The sysop presses F2 as the first ad's clear goes out (after the menu's and the quit's).
    if (clears == 3 && p.v.Received().find(kStatsMark) == std::string::npos) {
      p.v.host.SysopSends(kF2);
    }
  };
  p.v.host.After(5, [&] { p.v.host.SysopTypes("k"); });
  p.v.host.After(1, [&] { p.v.caller().Type("Q\r"); });
  EXPECT_EQ(p.v.Run("door.cfg", [](Door& d) { Ads(d).MainMenu(); }), VisitEnd::kHandedBack);
  const std::string got = p.v.Received();
  // The menu's clear, the quit's, the first ad's; the statistics; the other two ads' clears.
  const std::size_t stats = got.find(kStatsMark);
  ASSERT_NE(stats, std::string::npos);
  EXPECT_EQ(CountOf(got.substr(0, stats), kClearScreen), 3);
  EXPECT_EQ(CountOf(got.substr(stats), kClearScreen), 2);
  EXPECT_EQ(ReadAds(p.v).size(), 3u);
  EXPECT_NE(p.v.ReadFile("bull.txt").find("Ad 3"), std::string::npos);
}

TEST(HotKeys, F7IsNeverArmedInALocalVisit) {
  struct Case {
    std::string name;
    std::string argument;
  };
  const Case cases[] = {{"LOCAL", "LOCAL"}, {"a drop file that says local", "door.cfg"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PromptVisit p(DoorSysText({{1, "COM0:"}, {10, "Sysop Sam"}, {19, "60"}}));
    p.v.host.After(5, [&] { p.v.host.SysopSends(kF7); });
    p.v.host.After(10, [&] { p.v.host.SysopTypes("bye\r"); });
    EXPECT_EQ(p.v.Run(c.argument, Prompting(p.answers)), VisitEnd::kHandedBack);
    EXPECT_EQ(p.answers, std::vector<std::string>{"bye"});
    for (int row = 1; row <= 23; ++row) EXPECT_EQ(p.v.Row(row).find(kChatMark), std::string::npos) << row;
    EXPECT_FALSE(p.v.caller().open);
  }
}

TEST(HotKeys, AKeyPressedDuringItsOwnHandlerIsServedOnceRightAfterIt) {
  // F2 three times while the statistics screen waits: one more statistics screen after it.
  PromptVisit stats;
  stats.v.host.After(5, [&] { stats.v.host.SysopSends(kF2); });
  stats.v.host.After(6, [&] {
    for (int i = 0; i < 3; ++i) stats.v.host.SysopSends(kF2);
  });
  stats.v.host.After(7, [&] { stats.v.host.SysopTypes("k"); });
  stats.v.host.After(8, [&] { stats.v.host.SysopTypes("k"); });
  stats.v.host.After(9, [&] { stats.v.caller().Type("bye\r"); });
  EXPECT_EQ(stats.Run(), VisitEnd::kHandedBack);
  EXPECT_EQ(CountOf(stats.AfterPrompt(), kStatsMark), 2);
  EXPECT_EQ(stats.answers, std::vector<std::string>{"bye"});

  // F7 during a chat never reaches the caller; when the chat ends, the next one begins.
  PromptVisit chat;
  chat.v.host.After(5, [&] { chat.v.host.SysopSends(kF7); });
  chat.v.host.After(6, [&] { chat.v.host.SysopSends(kF7); });
  chat.v.host.After(7, [&] { chat.v.caller().Type("\x1b"); });
  chat.v.host.After(8, [&] { chat.v.caller().Type("\x1b"); });
  chat.v.host.After(9, [&] { chat.v.caller().Type("bye\r"); });
  EXPECT_EQ(chat.Run(), VisitEnd::kHandedBack);
  const std::string got = chat.AfterPrompt();
  EXPECT_EQ(CountOf(got, kChatMark), 2);
  EXPECT_EQ(CountOf(got, "[Chat Mode Ended]"), 2);
  EXPECT_LT(got.find("[Chat Mode Ended]"), got.rfind(kChatMark));
  EXPECT_EQ(got.find("[18~"), std::string::npos);
  EXPECT_EQ(got.find(std::string(1, '\0')), std::string::npos);
}

TEST(HotKeys, OtherHotKeysRunInsideAChatAndTheChatGoesOn) {
  PromptVisit p;
  p.v.host.After(5, [&] { p.v.host.SysopSends(kF7); });
  p.v.host.After(6, [&] { p.v.host.SysopSends(kAltD); });
  p.v.host.After(7, [&] { p.v.host.SysopSends(kF2); });
  p.v.host.After(8, [&] { p.v.host.SysopTypes("k"); });  // ends the statistics screen
  p.v.host.After(9, [&] { p.v.caller().Type("still chatting\x1b"); });
  p.v.host.After(10, [&] { p.v.caller().Type("bye\r"); });
  EXPECT_EQ(p.Run(), VisitEnd::kHandedBack);
  EXPECT_EQ(p.v.host.shell.runs, 1);
  const std::string got = p.AfterPrompt();
  const std::size_t chat = got.find(kChatMark);
  const std::size_t shell = got.find("Sysop has returned from DOS");
  const std::size_t stats = got.find("Sysop has finished.");
  const std::size_t typed = got.find("still chatting");
  const std::size_t ended = got.find("[Chat Mode Ended]");
  EXPECT_LT(chat, shell);
  EXPECT_LT(shell, stats);
  EXPECT_LT(stats, typed);
  EXPECT_LT(typed, ended);
  EXPECT_NE(ended, std::string::npos);
  EXPECT_EQ(p.answers, std::vector<std::string>{"bye"});
}

TEST(HotKeys, F10EndsTheVisitFromInsideAnyOtherHandler) {
  struct Case {
    std::string name;
    std::string_view first;
    std::string before_request;  // the caller saw this handler at work
  };
  const Case cases[] = {
      {"chat", kF7, "Hello, JOHN SMITH"},
      {"shell", kAltD, "Sysop has dropped to DOS."},
      {"statistics", kF2, kStatsMark},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PromptVisit p;
    p.v.host.shell.during = [&] { p.v.host.SysopSends(kF10); };
    p.v.host.After(5, [&] { p.v.host.SysopSends(c.first); });
    p.v.host.After(6, [&] { p.v.host.SysopSends(kF10); });
    p.v.host.After(7, [&] { p.v.host.SysopTypes("k"); });
    EXPECT_EQ(p.Run(), VisitEnd::kHandedBack);
    const std::string got = p.AfterPrompt();
    EXPECT_LT(got.find(c.before_request), got.find(kReturnMark));
    EXPECT_EQ(CountOf(got, kReturnMark), 1);
    EXPECT_TRUE(got.ends_with(kHandBack));
    EXPECT_TRUE(p.answers.empty());
    EXPECT_EQ(got.find("[Chat Mode Ended]"), std::string::npos);
    EXPECT_EQ(got.find("Sysop has returned from DOS"), std::string::npos);
  }
}

TEST(HotKeys, TheSameBytesFromTheCallersLineAreOrdinaryInput) {
  const std::string sequences = std::string(kF2) + std::string(kF7) + std::string(kF10) +
                                std::string(kAltD) + std::string(kAltShiftD);
  // At a prompt.
  PromptVisit prompt;
  prompt.v.host.After(5, [&] { prompt.v.caller().Type(sequences + "\r"); });
  prompt.v.host.After(6, [&] { prompt.v.caller().Type("bye\r"); });
  EXPECT_EQ(prompt.Run(), VisitEnd::kHandedBack);
  ASSERT_EQ(prompt.answers.size(), 2u);
  EXPECT_EQ(prompt.answers[1], "bye");
  // In a chat: the caller's Escape ends the chat, and nothing else happens.
  PromptVisit chat;
  chat.v.host.After(5, [&] { chat.v.host.SysopSends(kF7); });
  chat.v.host.After(6, [&] { chat.v.caller().Type(std::string(kF10)); });
  chat.v.host.After(7, [&] { chat.v.caller().Type("\rbye\r"); });
  EXPECT_EQ(chat.Run(), VisitEnd::kHandedBack);
  EXPECT_EQ(chat.answers.back(), "bye");
  for (PromptVisit* p : {&prompt, &chat}) {
    const std::string got = p->AfterPrompt();
    for (const char* mark : {kStatsMark, kShellMark, kReturnMark}) EXPECT_EQ(CountOf(got, mark), 0) << mark;
    EXPECT_EQ(p->v.host.shell.runs, 0);
  }
  EXPECT_EQ(CountOf(chat.AfterPrompt(), kChatMark), 1);
}

}  // namespace
}  // namespace brtr::test
