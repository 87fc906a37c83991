// Tests of the Terminal's line input: editing, stacked answers, keys from both sides.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/caller_screen.h"
#include "support/visit.h"

namespace brtr::test {
namespace {

// Drives InputLine with keys from the caller's line and the sysop's keyboard, then compares the
// stored InputText, the bytes sent to the caller and the local screen. Keys have to be queued, or
// scheduled with host.After, before the call, because InputLine comes back only when a line is
// finished or the visit ends. Input() gives nullopt in the first case and the reason for the end
// in the second. Tests that loop over cases build a fresh Visit for each, so no screen row, queued
// key or type-ahead carries over.
class InputLineTest : public ::testing::Test {
 protected:
  // ANSI is off, so echoes and erases compare as plain bytes; line feeds are on, so a line ends in
  // CR LF.
  void SetUp() override { v.MakeRemote(false, true); }
  // Runs one InputLine; returns how the visit ended, if it did.
  std::optional<VisitEnd> Input() {
    return v.Step([&] { v.term().InputLine(); });
  }
  Visit v;
};

TEST_F(InputLineTest, CallersKeysAreEchoedOnBothSidesAndTheLineEndsAtCarriageReturn) {
  v.caller().Type("Hi\r");
  ASSERT_EQ(Input(), std::nullopt);
  EXPECT_EQ(v.term().InputText, "Hi");
  EXPECT_EQ(v.Received(), "Hi\r\n");
  EXPECT_EQ(v.Row(1), "Hi");
  EXPECT_EQ(v.screen().Row(), 2);
  EXPECT_EQ(v.term().OutText, "");
  EXPECT_EQ(v.term().PendingColor, "");
}

TEST_F(InputLineTest, EnterIsACarriageReturnACrLfOrALoneLineFeed) {
  struct Case {
    const char* name;
    std::string typed;
    std::vector<std::string> answers;
  };
  const Case cases[] = {
      {"a lone line feed, as ssh -T sends Enter", "ab\ncd\n", {"ab", "cd"}},
      {"CR LF is one Enter", "ab\r\ncd\r\n", {"ab", "cd"}},
      {"CR alone", "ab\rcd\r", {"ab", "cd"}},
      {"two line feeds are two Enters", "ab\n\ncd\n", {"ab", "", "cd"}},
      {"LF CR is two Enters", "ab\n\rcd\r", {"ab", "", "cd"}},
      {"CR LF split across reads", "ab\r", {"ab"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Visit w;
    w.MakeRemote(false, true);
    w.caller().Type(c.typed);
    std::vector<std::string> answers;
    // One call for each expected answer: a CR LF taken as two Enters would show up here as an
    // empty second answer.
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      ASSERT_EQ(w.Step([&] { w.term().InputLine(); }), std::nullopt);
      answers.push_back(w.term().InputText);
    }
    EXPECT_EQ(answers, c.answers);
    // The line feed of a CR LF that arrives later is still part of the same Enter.
    w.caller().Type("\nz\r");
    ASSERT_EQ(w.Step([&] { w.term().InputLine(); }), std::nullopt);
    // After text that ended in a carriage return, the new line feed is the other half of that
    // Enter and is swallowed, which leaves "z". Text that ended in a line feed has its Enter
    // complete, so the new one is an Enter of its own and the answer is empty.
    EXPECT_EQ(w.term().InputText, c.typed.back() == '\r' ? "z" : "");
  }
}

TEST_F(InputLineTest, SysopsKeysAreEchoedToTheCallerAndComeBeforeTheLine) {
  // The caller's bytes are queued before the sysop's, yet the answer is "ab": the keyboard is
  // looked at before the line.
  v.caller().Type("b\r");
  v.host.SysopTypes("a");
  ASSERT_EQ(Input(), std::nullopt);
  EXPECT_EQ(v.term().InputText, "ab");
  EXPECT_EQ(v.Received(), "ab\r\n");
}

TEST_F(InputLineTest, ErasingDropsTheLastCharacterOnBothScreens) {
  struct Case {
    const char* name;
    std::string typed;
    std::string stored;
    std::string sent;
  };
  // An erase is sent as step back, blank, step back, and only when the answer holds something, so
  // it cannot eat into a prompt. In the last case the carriage return both breaks off the key
  // sequence and ends the line: the answer is empty and "z\r" is left unread.
  const Case cases[] = {
      {"backspace", "ab\bc\r", "ac", "ab\b \bc\r\n"},
      {"bell erases like backspace", "ab\x07\r", "a", "ab\b \b\r\n"},
      {"erase on an empty line does nothing", "\b\bx\r", "x", "x\r\n"},
      {"control characters are ignored", "a\x1b\n\tb\r", "ab", "ab\r\n"},
      {"127 from the caller erases like backspace", "ab\x7f\r", "a", "ab\b \b\r\n"},
      {"arrow and function keys leave nothing", "a\x1b[Ab\x1bOBc\x1b[1;5Cd\x1b[21~e\r", "abcde", "abcde\r\n"},
      {"a lone Escape is dropped, the next key is typed", "\x1bx\x1b\x1by\r", "xy", "xy\r\n"},
      {"a sequence broken by a control byte ends there", "\x1b[1\rz\r", "", "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Visit w;
    w.MakeRemote(false, true);
    w.caller().Type(c.typed);
    ASSERT_EQ(w.Step([&] { w.term().InputLine(); }), std::nullopt);
    EXPECT_EQ(w.term().InputText, c.stored);
    EXPECT_EQ(w.Received(), c.sent);
  }
}

TEST_F(InputLineTest, LocalErasingMovesTheCursorBackOverABlank) {
  v.host.SysopTypes("ab");
  // Character 8 is backspace. Erased from the sysop's side, the caller gets the same three bytes
  // as for an erase of their own.
  v.host.SysopKey(CharKey(8));
  v.host.SysopTypes("\r");
  ASSERT_EQ(Input(), std::nullopt);
  EXPECT_EQ(v.Row(1), "a");
  EXPECT_EQ(v.Received(), "ab\b \b\r\n");
}

TEST_F(InputLineTest, SysopsExtendedKeysAreIgnoredWithoutEcho) {
  v.host.SysopKey(ExtendedKey(scan::kUp));
  v.host.SysopKey(ExtendedKey(scan::kF1));
  v.host.SysopTypes("x\r");
  ASSERT_EQ(Input(), std::nullopt);
  EXPECT_EQ(v.term().InputText, "x");
  EXPECT_EQ(v.Received(), "x\r\n");
}

TEST_F(InputLineTest, The256thCharacterIsEchoedButNotStoredAndEraseThenRemovesThe255th) {
  const std::string long_line(255, 'a');
  // The 255 letters fill the answer, so "b" and "c" are echoed but not kept. The backspace then
  // works on what is stored, not on what is shown, and leaves 254 letters.
  v.caller().Type(long_line + "bc\b\r");
  ASSERT_EQ(Input(), std::nullopt);
  EXPECT_EQ(v.term().InputText, std::string(254, 'a'));
  EXPECT_EQ(v.Received(), long_line + "bc\b \b\r\n");
}

TEST_F(InputLineTest, AnswersStackedWithSemicolonsAreTakenOneLineAtATime) {
  v.caller().Type("a;b;c\r");
  ASSERT_EQ(Input(), std::nullopt);
  EXPECT_EQ(v.term().InputText, "a");
  // Semicolons are kept as carriage returns, so each later InputLine finds a finished line
  // waiting.
  EXPECT_EQ(v.term().TypeAhead, "b\rc\r");
  // Drops the first answer's echo, so the check below sees only what "b" and "c" sent.
  v.Received().clear();
  ASSERT_EQ(Input(), std::nullopt);
  EXPECT_EQ(v.term().InputText, "b");
  ASSERT_EQ(Input(), std::nullopt);
  EXPECT_EQ(v.term().InputText, "c");
  EXPECT_EQ(v.Received(), "b\r\nc\r\n") << "echoed and ended as if typed";
  EXPECT_EQ(v.host.waits, 0) << "stacked answers never wait for a key";
}

// The piece after the last semicolon is empty but still an answer: "x;\r" gives "x" and then "",
// with a lone carriage return held in between.
TEST_F(InputLineTest, TrailingOrLoneSemicolonLeavesAnEmptyAnswerForTheNextPrompt) {
  for (const std::string typed : {"x;\r", ";\r"}) {
    SCOPED_TRACE(typed);
    Visit w;
    w.MakeRemote(false, true);
    w.caller().Type(typed);
    ASSERT_EQ(w.Step([&] { w.term().InputLine(); }), std::nullopt);
    EXPECT_EQ(w.term().InputText, typed == ";\r" ? "" : "x");
    EXPECT_EQ(w.term().TypeAhead, "\r");
    ASSERT_EQ(w.Step([&] { w.term().InputLine(); }), std::nullopt);
    EXPECT_EQ(w.term().InputText, "");
    EXPECT_EQ(w.term().TypeAhead, "");
  }
}

TEST_F(InputLineTest, TheLocalScreenShowsWhatTheAnswerHoldsWhenErasingPastTheMargin) {
  // After "Name? ", 74 letters end in column 80; more wrap onto row 2.
  struct Case {
    std::size_t typed;
    std::size_t erased;
  };
  // The prompt takes 6 columns, so 76 letters put two on row 2. Erasing three of them crosses back
  // over the margin and leaves 73 letters, ending in column 79.
  const Case cases[] = {{74, 1}, {74, 2}, {76, 1}, {76, 2}, {76, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.typed << " typed, " << c.erased << " erased");
    std::string letters;
    for (std::size_t i = 0; i < c.typed; ++i) letters += static_cast<char>('a' + i % 26);
    Visit w;
    w.MakeRemote(false, true);
    w.term().OutText = "Name? ";
    w.caller().Type(letters + std::string(c.erased, '\b'));
    // Runs one second into the wait, when the letters and erases have been handled but no Enter
    // has come. It must type the Enter itself, or InputLine would run on to the idle limit.
    w.host.After(1, [&] {
      const std::string kept = letters.substr(0, c.typed - c.erased);
      std::string shown = w.screen().RowText(1) + w.screen().RowText(2);
      // Local rows come back padded to 80 columns, so the trailing blanks have to go before
      // comparing.
      shown.erase(shown.find_last_not_of(' ') + 1);
      EXPECT_EQ(shown, "Name? " + kept);
      EXPECT_EQ(w.term().InputText, kept);
      w.caller().Type("x\r");
    });
    ASSERT_EQ(w.Step([&] { w.term().InputLine(); }), std::nullopt);
    // The next key lands right after what is kept.
    std::string shown = w.screen().RowText(1) + w.screen().RowText(2);
    shown.erase(shown.find_last_not_of(' ') + 1);
    EXPECT_EQ(shown, "Name? " + w.term().InputText);
  }
}

// A 70-character category after a 10-character prompt fills the caller's row to column 80,
// where an xterm keeps its cursor past the last column: erasing there, and back across the
// row's start, shows on the caller's screen what the answer holds.
TEST_F(InputLineTest, TheCallersScreenShowsWhatTheAnswerHoldsWhenErasingAtTheMargin) {
  struct Case {
    std::size_t typed;
    std::size_t erased;
  };
  // 71 letters put one on row 2, so the second erase is the one that crosses back. With 75 typed
  // and 7 erased, 68 letters remain, and "xy" then fills the row to column 80 exactly.
  const Case cases[] = {{69, 1}, {70, 1}, {70, 2}, {70, 3}, {71, 1}, {71, 2}, {71, 3}, {75, 7}};
  for (const bool ansi : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.typed << " typed, " << c.erased << " erased, ansi " << ansi);
      std::string letters;
      for (std::size_t i = 0; i < c.typed; ++i) letters += static_cast<char>('a' + i % 26);
      Visit w;
      w.MakeRemote(ansi, true);
      w.term().OutText = "Category: ";
      // The two extra letters prove where the cursor stands after erasing: they must land right
      // behind what is kept.
      w.caller().Type(letters + std::string(c.erased, '\b') + "xy");
      const std::string kept = letters.substr(0, c.typed - c.erased) + "xy";
      w.host.After(1, [&] {
        const CallerScreen screen(w.Received());
        const std::string shown = "Category: " + kept;
        if (ansi) {
          // Unlike the local screen's rows, these come back without trailing blanks, so a row
          // shorter than 80 compares as it is.
          EXPECT_EQ(screen.RowText(1), shown.substr(0, 80));
          EXPECT_EQ(screen.RowText(2), shown.size() > 80 ? shown.substr(80) : "");
        } else {
          // A caller without ANSI gets no escape sequence: backspace, blank, backspace.
          EXPECT_EQ(w.Received().find('\x1b'), std::string::npos);
          EXPECT_EQ(CountOf(w.Received(), "\b \b"), static_cast<int>(c.erased));
        }
        w.caller().Type("\r");
      });
      ASSERT_EQ(w.Step([&] { w.term().InputLine(); }), std::nullopt);
      EXPECT_EQ(w.term().InputText, kept);
    }
  }
}

TEST_F(InputLineTest, LeftoverOutTextIsShownAtTheStartOfTheInput) {
  // Nothing has shown this text yet; InputLine sends it ahead of the first echo.
  v.term().OutText = "Name? ";
  v.caller().Type("Al\r");
  ASSERT_EQ(Input(), std::nullopt);
  EXPECT_EQ(v.Received(), "Name? Al\r\n");
  EXPECT_EQ(v.Row(1), "Name? Al");
}

TEST_F(InputLineTest, ARemoteCallerIsHandedBackAfterFiveMinutesWithoutFinishingTheLine) {
  // Typing does not move the deadline: a key every minute, Enter only at 5:01.
  for (int minute = 1; minute <= 5; ++minute) v.host.After(minute * 60 - 1, [&] { v.caller().Type("k"); });
  v.host.After(301, [&] { v.caller().Type("\r"); });
  EXPECT_EQ(Input(), VisitEnd::kIdleLimit);
  const std::string notice = "No input in 5 minutes! You will now be returned to the BBS.";
  // On a line of its own, not on the end of what was typed.
  EXPECT_EQ(v.Received(), "kkkkk\r\n" + notice + "\r\n");
  EXPECT_EQ(v.Row(1), "kkkkk");
  EXPECT_EQ(v.Row(2), notice);
  EXPECT_TRUE(v.caller().closed);
}

TEST_F(InputLineTest, TheIdleLimitIsStrictlyAfterFiveMinutes) {
  // An Enter at exactly 300 seconds still counts; in the test above, one at 301 comes too late.
  v.host.After(300, [&] { v.caller().Type("\r"); });
  EXPECT_EQ(Input(), std::nullopt);
}

TEST_F(InputLineTest, WaitingBlocksUntilTheDeadlineInsteadOfPolling) {
  EXPECT_EQ(Input(), VisitEnd::kIdleLimit);
  ASSERT_GE(v.host.wait_timeouts.size(), 1u);
  // 301000 ms is the first whole second past the 300-second limit, so a single wait is enough to
  // find it exceeded. Polling would show as a short first timeout and many waits.
  EXPECT_EQ(v.host.wait_timeouts.front(), 301000) << "one wait up to the idle limit";
  EXPECT_LE(v.host.waits, 2);
}

TEST_F(InputLineTest, ALocalVisitWaitsForTheKeyboardWithoutLimitAndNeverReadsTheLine) {
  // The line stays attached and holds three bytes, so finding all three still queued afterwards
  // proves that local mode left it alone.
  v.term().LocalMode = true;
  v.caller().Type("zz\r");
  v.host.After(3600, [&] { v.host.SysopTypes("ok\r"); });
  ASSERT_EQ(Input(), std::nullopt);
  EXPECT_EQ(v.term().InputText, "ok");
  EXPECT_EQ(v.caller().to_door.size(), 3u) << "the line is never read";
  // No timeout at all: the sysop's keys come after an hour, far past the remote caller's limit.
  EXPECT_EQ(v.host.wait_timeouts.front(), std::nullopt);
}

// The lost carrier is noticed during the wait and reported as such, not as the idle limit.
TEST_F(InputLineTest, ACallerWhoHangsUpWhileThePromptWaitsEndsTheVisit) {
  v.host.After(10, [&] { v.caller().carrier = false; });
  EXPECT_EQ(Input(), VisitEnd::kCarrierLost);
}

}  // namespace
}  // namespace brtr::test
