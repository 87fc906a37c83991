// Tests of the visit clock: minutes left, time limits, and the day carried over at midnight.
#include <limits>

#include <gtest/gtest.h>

#include "support/visit.h"

namespace brtr::test {
namespace {

// Each test gets a fresh visit in v. RunWith turns ANSI off in the drop file, so the expected
// bytes in these tests hold no colour codes. A test that needs a second visit or several cases
// makes its own.
class VisitClockTest : public ::testing::Test {
 protected:
  // A remote visit whose caller has `minutes` left; the activities run `body`.
  VisitEnd RunWith(const std::string& minutes, const std::function<void(Door&)>& body) {
    v.SetUpRemote(RemoteDoorSys("Ann", minutes, "NG"));
    return v.Run("door.cfg", body);
  }
  Visit v;
};

TEST_F(VisitClockTest, StartClockGivesOneMinuteLessThanTheDropFile) {
  struct Case {
    std::string minutes;
    double offset;
  };
  // The end lies (minutes - 1) * 60 seconds ahead: " 45" gives 2,640 despite the leading space,
  // and "1" gives 0. Text without a number counts as zero minutes, which puts the end 60 seconds
  // in the past.
  const Case cases[] = {{" 45", 44 * 60}, {"30", 29 * 60}, {"3", 120}, {"1", 0}, {"", -60}, {"abc", -60}};
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.minutes + "'");
    Visit w;
    w.door->Caller.MinutesLeft = c.minutes;
    w.door->StartClock();
    EXPECT_EQ(w.door->Timer.EndTime, w.door->ClockSeconds() + c.offset);
    EXPECT_TRUE(w.door->Timer.WarningArmed);
  }
}

TEST_F(VisitClockTest, MinutesBeyondAnyWholeNumberShowAsTheMostThereAre) {
  struct Case {
    std::string minutes;
    long long shown;
  };
  // More minutes than a whole number holds, or than a double does (400 digits are infinite).
  const Case cases[] = {{std::string(25, '9'), 1'000'000'000'000'000'000},
                        {std::string(400, '9'), 1'000'000'000'000'000'000},
                        {"-" + std::string(25, '9'), -1'000'000'000'000'000'000},
                        {"-" + std::string(400, '9'), -1'000'000'000'000'000'000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minutes.substr(0, 3) + "... (" + std::to_string(c.minutes.size()) + " characters)");
    Visit w;
    w.door->Caller.MinutesLeft = c.minutes;
    w.door->StartClock();
    EXPECT_EQ(w.door->MinutesLeftNow(), c.shown);
    EXPECT_EQ(w.door->MinutesLeft(), c.shown);
  }
}

TEST_F(VisitClockTest, ChecksDoNothingBeforeTheClockStarts) {
  // The visit is set up without Run, so StartClock has not been called. Almost three hours then
  // pass, and the line end must bring neither a warning nor a limit.
  v.MakeRemote(false, true);
  v.host.clock.Advance(10'000'000);
  ASSERT_EQ(v.Step([&] { v.term().EndLine(); }), std::nullopt);
  EXPECT_EQ(v.Received(), "\r\n");
}

TEST_F(VisitClockTest, TheWarningComesOnceWhenLessThanThreeMinutesRemain) {
  // 30 minutes: the end is 1,740 s away; the threshold 1,560 s.
  EXPECT_EQ(RunWith("30", [&](Door& d) {
    // After 1,560 of the 1,740 seconds exactly 180 remain, which is not yet less than three
    // minutes. One second later 179 remain, shown as 2 whole minutes.
    v.host.clock.Advance(1560 * 1000);
    d.Term.EndLine();
    EXPECT_EQ(v.Received(), "\r\n") << "exactly at the threshold: not yet";
    v.host.clock.Advance(1000);
    d.Term.EndLine();
    d.Term.EndLine();
    EXPECT_FALSE(d.Timer.WarningArmed);
  }), VisitEnd::kHandedBack);
  // The text is 36 characters long. Before it come two line ends, a bell and a carriage return, so
  // it starts at offset 6, and the search from offset 10 below can only find a second copy.
  const std::string warning = "** YOU HAVE 2 MINUTES REMAINING!! **";
  // The warning ends with a line feed too, so the next line does not write over it.
  EXPECT_EQ(v.Received().substr(0, 4 + 2 + warning.size() + 2 + 2), "\r\n\r\n\x07\r" + warning + "\r\n\r\n");
  EXPECT_EQ(v.Received().find(warning, 10), std::string::npos) << "only once";
}

TEST_F(VisitClockTest, NoticesStartOnALineOfTheirOwnAfterAPrompt) {
  // The warning comes with the line end that shows a prompt, and the time limit with the next.
  EXPECT_EQ(RunWith("3", [&](Door& d) {
    d.Term.OutText = "Enter Choice >>>";
    d.Term.ShowGreen();
    // The cursor stays behind the prompt, so a notice has to send a line break of its own first.
    // After an ordinary line end it does not.
    d.Term.NoLineBreak = true;
    d.Term.EndLine();
    // Three minutes put the end 120 seconds ahead, so 121 seconds pass it by one.
    v.host.clock.Advance(121 * 1000);
    d.Term.OutText = "Again >>>";
    d.Term.NoLineBreak = true;
    d.Term.EndLine();
  }), VisitEnd::kTimeLimit);
  EXPECT_EQ(v.Received(), "Enter Choice >>>\r\n\x07\r** YOU HAVE 2 MINUTES REMAINING!! **\r\n"
                          "Again >>>\r\nTIME LIMIT EXCEEDED!\r\n");
  EXPECT_EQ(v.Row(1), "Enter Choice >>>");
  EXPECT_EQ(v.Row(2), "** YOU HAVE 2 MINUTES REMAINING!! **");
  EXPECT_EQ(v.Row(3), "Again >>>");
  EXPECT_EQ(v.Row(4), "TIME LIMIT EXCEEDED!");
}

TEST_F(VisitClockTest, ThreeMinutesWarnAtOnceAndOneMinuteGivesZeroThenTheLimit) {
  EXPECT_EQ(RunWith("3", [&](Door& d) { d.Term.EndLine(); }), VisitEnd::kHandedBack);
  EXPECT_EQ(v.Received().substr(0, 2 + 2 + 36 + 1), "\r\n\x07\r** YOU HAVE 2 MINUTES REMAINING!! **\r");

  Visit w;
  w.SetUpRemote(RemoteDoorSys("Ann", "1", "NG"));
  EXPECT_EQ(w.Run("door.cfg", [&](Door& d) {
    d.Term.EndLine();  // the same second: not exceeded, warns with 0
    EXPECT_NE(w.Received().find("** YOU HAVE 0 MINUTES REMAINING!! **"), std::string::npos);
    w.host.clock.Advance(1000);
    d.Term.OutText = "next";
    d.Term.EndLine();
    ADD_FAILURE() << "the limit did not end the visit";
  }), VisitEnd::kTimeLimit);
  // The 28 characters are "next" and its line end (6), the notice (20) and its line end (2).
  EXPECT_EQ(w.Received().substr(w.Received().size() - 28), "next\r\nTIME LIMIT EXCEEDED!\r\n");
  EXPECT_EQ(w.Received().find("Closing"), std::string::npos) << "no farewell lines";
  EXPECT_TRUE(w.caller().closed);
}

TEST_F(VisitClockTest, NoMinutesEndsTheVisitAtTheFirstLine) {
  EXPECT_EQ(RunWith("", [&](Door& d) { d.Term.EndLine(); }), VisitEnd::kTimeLimit);
  // The end is already 60 seconds past when the visit starts. The limit comes without a warning,
  // although less than three minutes remain.
  EXPECT_EQ(v.Received(), "\r\nTIME LIMIT EXCEEDED!\r\n");
}

TEST_F(VisitClockTest, MinutesBeyondWhatAWholeNumberHoldsStayAtTheirEnd) {
  // A long long holds a little over nine times this value, so both it and its negative fit.
  const long long most = 1'000'000'000'000'000'000;  // the most whole minutes a visit counts
  struct Case {
    std::string minutes;
    long long shown;
    VisitEnd end;
  };
  const Case cases[] = {
      {"99999999999999999999", most, VisitEnd::kHandedBack},
      {std::string(400, '9'), most, VisitEnd::kHandedBack},  // counts as infinitely many
      {"-99999999999999999999", -most, VisitEnd::kTimeLimit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minutes.substr(0, 24));
    Visit w;
    w.SetUpRemote(RemoteDoorSys("Ann", c.minutes, "NG"));
    EXPECT_EQ(w.Run("door.cfg", [&](Door& d) {
      EXPECT_EQ(d.MinutesLeftNow(), c.shown);
      // With the negative minutes the visit ends inside this call, so CheckTimes below is reached
      // only in the two cases with time left.
      d.Term.EndLine();
      d.CheckTimes();
    }), c.end);
  }
}

TEST_F(VisitClockTest, InALocalVisitTheWarningAndLimitShowLocallyWithoutBell) {
  EXPECT_EQ(v.Run("LOCAL", [&](Door& d) {
    // A local visit starts with 998 minutes, so the end is moved close by hand. With 100 seconds
    // left the warning says 1 minute, and 101 seconds later the limit has passed.
    d.Timer.EndTime = d.ClockSeconds() + 100;
    d.Term.EndLine();
    v.host.clock.Advance(101 * 1000);
    d.Term.EndLine();
  }), VisitEnd::kTimeLimit);
  // The two line ends leave rows 1 and 3 empty, which puts the notices on rows 2 and 4.
  EXPECT_EQ(v.Row(2), "** YOU HAVE 1 MINUTES REMAINING!! **");
  EXPECT_EQ(v.Row(4), "TIME LIMIT EXCEEDED!");
  EXPECT_EQ(v.screen().Bells(), 0u);
  EXPECT_EQ(v.Received(), "");
}

TEST_F(VisitClockTest, AVisitAcrossMidnightKeepsItsLimits) {
  // The clock must be set before the visit starts, because the end is reckoned from it. Ten
  // minutes put the end at 00:07 on the next day: 4 minutes remain at 00:03, the warning comes at
  // 00:05 with 2 left, and 00:08 is past the limit.
  v.host.clock.Set(1994, 6, 15, 23, 58, 0);
  EXPECT_EQ(RunWith("10", [&](Door& d) {
    EXPECT_EQ(d.MinutesLeftNow(), 9);
    v.host.clock.Advance(5 * 60 * 1000);  // 00:03 on the next day
    EXPECT_EQ(d.MinutesLeftNow(), 4);
    d.Term.EndLine();
    v.host.clock.Advance(2 * 60 * 1000);
    d.Term.EndLine();
    v.host.clock.Advance(3 * 60 * 1000);
    d.Term.EndLine();
  }), VisitEnd::kTimeLimit);
  EXPECT_NE(v.Received().find("** YOU HAVE 2 MINUTES"), std::string::npos);
}

TEST_F(VisitClockTest, AnInputBegunBeforeMidnightStillTimesOut) {
  v.host.clock.Set(1994, 12, 31, 23, 57, 0);
  // Nothing here moves the clock, so it must run on while InputLine waits. Five idle minutes from
  // 23:57 end at 00:02 in the new year, and the 60 minutes keep the time limit from coming first.
  EXPECT_EQ(RunWith("60", [&](Door& d) { d.Term.InputLine(); }), VisitEnd::kIdleLimit);
  EXPECT_EQ(v.host.clock.Now().year, 1995);
}

}  // namespace
}  // namespace brtr::test
