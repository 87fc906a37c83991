// Tests of the sysop's drop to a shell (Alt+D) and the redraw after it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/failure.h"
#include "support/sysop_keys.h"

namespace brtr::test {
namespace {

const std::string kDropped = Y + "Sysop has dropped to DOS.  Please wait a sec...\r\n";
const std::string kBack = Y + std::string(79, ' ') + "\r\n" + "\r\n" + Y +
                          "Sysop has returned from DOS, You may now continue...\r\n" + " \r\n";

TEST(DosDrop, TheCallerWaitsTheSysopSeesTheBannerAndTheInterruptedPromptGoesOn) {
  PromptVisit p;
  Screen in_shell;
  p.v.host.shell.during = [&] { in_shell = p.v.screen(); };
  p.v.host.After(5, [&] { p.v.caller().Type("ab"); });
  p.v.host.After(6, [&] { p.v.host.SysopSends(kAltD); });
  p.v.host.After(7, [&] { p.v.caller().Type("c\r"); });
  p.v.host.After(8, [&] { p.v.caller().Type("bye\r"); });
  EXPECT_EQ(p.Run(), VisitEnd::kHandedBack);
  EXPECT_EQ(p.v.host.shell.runs, 1);
  // The caller was typing, so one line end, not two; what was typed is still the answer.
  EXPECT_TRUE(p.AfterPrompt().starts_with("ab\r\n" + kDropped + kBack + "c\r\n")) << p.AfterPrompt();
  EXPECT_EQ(p.answers, (std::vector<std::string>{"abc", "bye"}));

  // While the shell ran: the banner alone in the text window, the status rows kept.
  const std::string banner = " Type EXIT to return to The Barterama Door ";
  EXPECT_EQ(in_shell.RowText(1), std::string(17, ' ') + banner + std::string(80 - 17 - banner.size(), ' '));
  EXPECT_EQ(in_shell.At(1, 18).attr, Attr(14, 1));
  EXPECT_EQ(in_shell.At(1, 23).attr, Attr(15, 1));
  EXPECT_EQ(in_shell.At(1, 28).attr, Attr(15, 1));
  EXPECT_EQ(in_shell.At(1, 29).attr, Attr(14, 1));
  EXPECT_EQ(in_shell.At(1, 60).attr, Attr(14, 1));
  for (int row = 2; row <= 23; ++row) EXPECT_EQ(in_shell.RowText(row), std::string(80, ' ')) << row;
  EXPECT_TRUE(in_shell.RowText(24).starts_with(" John Smith"));
  EXPECT_TRUE(in_shell.RowText(25).starts_with(" [ALT-D]=Drop to DOS"));
  EXPECT_EQ(in_shell.Row(), 2);
  EXPECT_EQ(in_shell.Col(), 1);
}

TEST(DosDrop, AfterTheShellTheLocalScreenIsDrawnAgain) {
  PromptVisit p;
  Screen after;
  // The shell scribbled over the whole sysop's screen; the model is what the door redraws.
  p.v.host.shell.during = [&] {
    Screen& s = p.v.screen();
    s.SetWindow(1, 25);
    for (int row = 1; row <= 25; ++row) {
      s.Locate(row, 1);
      s.Write("$ scribble");
    }
  };
  p.v.host.After(5, [&] { p.v.host.SysopSends(kAltD); });
  p.v.host.After(6, [&] {
    after = p.v.screen();
    p.v.caller().Type("bye\r");
  });
  EXPECT_EQ(p.Run(), VisitEnd::kHandedBack);
  EXPECT_TRUE(after.RowText(24).starts_with(" John Smith"));
  EXPECT_TRUE(after.RowText(25).starts_with(" [ALT-D]=Drop to DOS"));
  // Row 1 holds the blank yellow line; the empty line end moves on from it.
  EXPECT_EQ(after.RowText(1), std::string(80, ' '));
  EXPECT_EQ(after.At(1, 1).attr, Attr(14, 0));
  EXPECT_TRUE(after.RowText(2).starts_with("Sysop has returned from DOS, You may now continue..."));
  EXPECT_EQ(after.RowText(3), std::string(80, ' '));
  EXPECT_EQ(after.Row(), 4);
  for (int row = 3; row <= 23; ++row) EXPECT_EQ(after.RowText(row), std::string(80, ' ')) << row;
  EXPECT_EQ(after.WindowBottom(), 23);
}

TEST(DosDrop, WhatHappenedDuringTheShellEndsTheVisitAfterIt) {
  struct Case {
    std::string name;
    std::function<void(PromptVisit&)> during;
    VisitEnd end;
    std::string last;  // the caller's last bytes
  };
  const Case cases[] = {
      {"the caller hung up", [](PromptVisit& p) { p.v.caller().carrier = false; }, VisitEnd::kCarrierLost, kDropped},
      {"the caller's time ran out", [](PromptVisit& p) { p.v.host.clock.Advance(50 * 60 * 1000); },
       VisitEnd::kTimeLimit, Y + std::string(79, ' ') + "\r\nTIME LIMIT EXCEEDED!\r\n\x1b[0m"},
      {"the shell could not be started", [](PromptVisit&) { throw DoorFailure{failure::kFileNotFound}; },
       VisitEnd::kFailure, "File not found\r\n\r\n" + kHandBack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PromptVisit p;
    p.v.host.shell.during = [&] { c.during(p); };
    p.v.host.After(5, [&] { p.v.host.SysopSends(kAltD); });
    EXPECT_EQ(p.Run(), c.end);
    EXPECT_TRUE(p.AfterPrompt().ends_with(c.last)) << p.AfterPrompt();
    EXPECT_EQ(p.AfterPrompt().find("Sysop has returned"), std::string::npos);
  }
  // The failure is logged like any other.
  PromptVisit failed;
  failed.v.host.shell.during = [] { throw DoorFailure{failure::kFileNotFound}; };
  failed.v.host.After(5, [&] { failed.v.host.SysopSends(kAltD); });
  EXPECT_EQ(failed.Run(), VisitEnd::kFailure);
  EXPECT_EQ(failed.v.ReadFile("door.ERR"), "The Barterama Door ERROR 53 at line 9 on 06-15-1994 at 14:03:32\r\n");
}

TEST(DosDrop, TheClockRunsOnDuringTheShell) {
  PromptVisit p;
  double end_before = 0;
  double end_after = 0;
  // Two minutes in the shell: within the five the waiting prompt gives the caller.
  p.v.host.shell.during = [&] {
    p.v.host.clock.Advance(2 * 60 * 1000);
    p.v.host.After(1, [&] {
      end_after = p.v.door->Timer.EndTime;
      p.v.caller().Type("bye\r");
    });
  };
  p.v.host.After(5, [&] {
    end_before = p.v.door->Timer.EndTime;
    p.v.host.SysopSends(kAltD);
  });
  EXPECT_EQ(p.Run(), VisitEnd::kHandedBack);
  EXPECT_EQ(end_after, end_before) << "no time is given back for the shell";
  EXPECT_EQ(p.v.Row(24).substr(75), " 41") << "2,640 s at the start, 2,514 s when the answer came: 41 whole minutes";
}

TEST(DosDrop, ALocalVisitSendsNothing) {
  Visit v;
  std::vector<std::string> answers;
  v.host.After(5, [&] { v.host.SysopSends(kAltD); });
  v.host.After(6, [&] { v.host.SysopTypes("bye\r"); });
  EXPECT_EQ(v.Run("LOCAL", Prompting(answers)), VisitEnd::kHandedBack);
  EXPECT_EQ(v.host.shell.runs, 1);
  EXPECT_EQ(answers, std::vector<std::string>{"bye"});
  EXPECT_FALSE(v.caller().open);
  EXPECT_EQ(v.Row(2), "Sysop has returned from DOS, You may now continue...");
}

}  // namespace
}  // namespace brtr::test
