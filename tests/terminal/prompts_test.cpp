// Tests of the Terminal's continue prompts and pauses.
#include <gtest/gtest.h>

#include "support/visit.h"

namespace brtr::test {
namespace {

// Checks the page pause, both as EndLine brings it up and when called directly, and the
// continue-or-quit prompt. EndLine raises LineCount, and the pause comes when the count passes 22
// and sets it back to 0. Both prompts wait for a whole line and leave it in InputText, so tests
// type the Enter ahead. These constants carry no colour codes and match only what a caller without
// ANSI receives.
const std::string kPause = "                       --> Press [ENTER] to continue <--";
const std::string kContinueOrQuit = "       --> Press [ENTER] to Continue or <Q> to quit <--";

TEST(PagePause, ComesUpBelowThe23rdLineAndTheNextLineWaitsForEnter) {
  Visit v;
  v.MakeRemote(false, true);
  v.caller().Type("\r");
  for (int i = 1; i <= 22; ++i) {
    v.term().OutText = "line";
    v.term().EndLine();
  }
  EXPECT_EQ(CountOf(v.Received(), kPause), 0);
  v.term().OutText = "line 23";
  // The 23rd line end does not return until the pause has been answered, hence Step and the Enter
  // typed ahead.
  ASSERT_EQ(v.Step([&] { v.term().EndLine(); }), std::nullopt);
  EXPECT_EQ(CountOf(v.Received(), kPause), 1);
  EXPECT_NE(v.Received().find("line 23\r\n" + kPause + "\r\n\r\n"), std::string::npos)
      << "the prompt line, then the typed answer's own line end";
  EXPECT_EQ(v.term().LineCount, 0);
  EXPECT_TRUE(v.caller().to_door.empty()) << "the pause took the Enter";
}

TEST(PagePause, SendsItsFragmentsInTheirColours) {
  Visit v;
  v.MakeRemote(true, true);
  v.caller().Type("any text\r");
  ASSERT_EQ(v.Step([&] { v.term().PagePause(); }), std::nullopt);
  const std::string y = "\x1b[1;33;40m", w = "\x1b[1;37;40m", r = "\x1b[1;31;40m";
  EXPECT_EQ(v.Received(), y + "                       --> Press " + w + "[" + r + "ENTER" + w + "]" + y +
                              " to continue <--\r\nany text\r\n");
  EXPECT_EQ(v.term().InputText, "any text") << "the answer is left in InputText";
}

TEST(PagePause, ADirectPauseAfter22LinesBringsASecondPauseInsideTheFirst) {
  Visit v;
  v.MakeRemote(false, true);
  v.caller().Type("\r\r");
  // With 22 lines already counted, the pause's own output reaches the 23rd and sets off another
  // pause. Each needs its own Enter.
  for (int i = 0; i < 22; ++i) v.term().EndLine();
  ASSERT_EQ(v.Step([&] { v.term().PagePause(); }), std::nullopt);
  EXPECT_EQ(CountOf(v.Received(), kPause), 2);
  EXPECT_TRUE(v.caller().to_door.empty()) << "Enter pressed twice";
}

TEST(ContinueOrQuit, ReadsTheAnswerOnThePromptsOwnLine) {
  for (const std::string answer : {"q", "Q", "quit", ""}) {
    SCOPED_TRACE(answer);
    Visit v;
    v.MakeRemote(false, true);
    v.caller().Type(answer + "\r");
    ASSERT_EQ(v.Step([&] { v.term().ContinueOrQuit(); }), std::nullopt);
    // Unlike the page pause, this prompt has no line end before the answer, so the echo follows on
    // the same row.
    EXPECT_EQ(v.Received(), kContinueOrQuit + answer + "\r\n");
    EXPECT_EQ(v.term().InputText, answer) << "the whole line is the answer";
  }
}

TEST(ContinueOrQuit, AnUnansweredPromptHandsARemoteCallerBack) {
  Visit v;
  v.MakeRemote(false, true);
  EXPECT_EQ(v.Step([&] { v.term().ContinueOrQuit(); }), VisitEnd::kIdleLimit);
}

}  // namespace
}  // namespace brtr::test
