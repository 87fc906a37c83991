// Tests of a visit's life: startup, the line's opening, carrier loss and the ways out.
#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "platform/failure.h"
#include "support/visit.h"

namespace brtr::test {
namespace {

// Namespace-scope strings are built in the order they stand, so these three must stay above
// kHandBackAnsi, which is joined from them as the program starts.
const std::string kCyan = "\x1b[1;36;40m", kYellow = "\x1b[1;33;40m", kGreen = "\x1b[1;32;40m";
const std::string kHandBackAnsi = kCyan + "Closing " + kYellow + "The Barterama Door\r\n" + kGreen +
                                  "Now Returning to BBS\r\n\x1b[0m";

TEST(Startup, NoArgumentShowsTheMessageAndTouchesNothing) {
  Visit v;
  EXPECT_EQ(v.Run(""), VisitEnd::kNoConfiguration);
  EXPECT_EQ(v.Row(1), "NO CONFIGURATION FILE GIVEN");
  // The cursor on row 2 shows that the message went out with its line break.
  EXPECT_EQ(v.screen().Row(), 2);
  EXPECT_FALSE(v.FileExists("door.ERR"));
  EXPECT_EQ(v.host.ports.opens, 0);
}

TEST(Startup, TheWordLocalInAnyCaseStartsALocalVisitWithItsDefaults) {
  for (const std::string word : {"LOCAL", "local", "Local"}) {
    SCOPED_TRACE(word);
    Visit v;
    // Without this flag the test would pass even if the activities were not run, because the
    // expectations inside the callback would simply be skipped.
    bool ran = false;
    EXPECT_EQ(v.Run(word, [&](Door& d) {
      ran = true;
      EXPECT_TRUE(d.Term.LocalMode);
      EXPECT_EQ(d.Config.BbsName, "DOS");
      EXPECT_EQ(d.Config.BbsType, "WILDCAT");
      EXPECT_EQ(d.Caller.UserName, "Sysop");
      EXPECT_EQ(d.Caller.CallerSpeed, "Local");
      EXPECT_EQ(d.Caller.MinutesLeft, "999");
      EXPECT_FALSE(d.Term.AnsiOn);
      // The stage is the number that door.ERR prints after "at line". It is 9 once the activities
      // run, while the startup failures tested below log 2.
      EXPECT_EQ(d.FailureStage, 9);
      // The clock gives one minute less than the caller has: 999 becomes 998 minutes, or 59,880
      // seconds. The equality also needs the clock to read the same here as when the visit's clock
      // was started.
      EXPECT_EQ(d.Timer.EndTime, d.ClockSeconds() + 998 * 60);
    }), VisitEnd::kHandedBack);
    EXPECT_TRUE(ran);
    EXPECT_EQ(v.host.ports.opens, 0);
    EXPECT_EQ(v.Received(), "");
  }
}

TEST(HandBack, TheCallerReadsTheTwoFarewellLinesInColourAndTheLineIsClosed) {
  Visit v;
  v.SetUpRemote();
  EXPECT_EQ(v.Run("door.cfg"), VisitEnd::kHandedBack);
  // The whole of what was received is compared, so a stray byte before or after the farewell fails
  // the test.
  EXPECT_EQ(v.Received(), kHandBackAnsi);
  EXPECT_TRUE(v.caller().closed);
  EXPECT_EQ(v.Row(1), "Closing The Barterama Door");
  EXPECT_EQ(v.Row(2), "Now Returning to BBS");
  EXPECT_EQ(v.screen().At(1, 1).attr, Attr(11, 0));
  // "Closing " takes columns 1 to 8, so column 9 holds the first letter of the door's name, where
  // cyan changes to yellow.
  EXPECT_EQ(v.screen().At(1, 9).attr, Attr(14, 0));
  EXPECT_EQ(v.screen().At(2, 1).attr, Attr(10, 0));
}

// The BBS takes the caller back in the terminal's own colours however the visit ends; a
// notice is a whole line, so the client's own last words start below it.
TEST(HandBack, EveryWayOutLeavesAnAnsiCallerInTheTerminalsOwnColours) {
  // The step runs as the visit's activities, and the tail is what the caller's bytes must end
  // with. Only the end is compared, because the ways out differ in what they send before it.
  struct Case {
    const char* what;
    std::function<void(Visit&, Door&)> step;
    VisitEnd end;
    std::string tail;
  };
  const Case cases[] = {
      {"the caller quits", [](Visit&, Door&) {}, VisitEnd::kHandedBack, "Now Returning to BBS\r\n\x1b[0m"},
      {"the time limit", [](Visit& v, Door& d) {
         // Moving the clock ends nothing by itself. The limit is noticed at the line end that
         // follows, and the 50 minutes must stay longer than the time the default drop file gives.
         v.host.clock.Advance(50 * 60 * 1000);
         d.Term.EndLine();
       }, VisitEnd::kTimeLimit, "\r\nTIME LIMIT EXCEEDED!\r\n\x1b[0m"},
      {"the idle limit", [](Visit&, Door& d) { d.Term.InputLine(); }, VisitEnd::kIdleLimit,
       "No input in 5 minutes! You will now be returned to the BBS.\r\n\x1b[0m"},
      {"a failure", [](Visit&, Door&) { Fail(failure::kPermissionDenied); }, VisitEnd::kFailure,
       "Now Returning to BBS\r\n\x1b[0m"},
      {"the sysop's F10", [](Visit& v, Door& d) {
         v.host.SysopSends("\x1b[21~");
         d.Term.EndLine();
       }, VisitEnd::kHandedBack, "Now Returning to BBS\r\n\x1b[0m"},
      {"a termination signal", [](Visit& v, Door& d) {
         // The request is only recorded here and takes effect in EndLine. The line break in the
         // tail is EndLine's own, and the colour reset follows it with no farewell between.
         v.host.RequestTermination();
         d.Term.EndLine();
       }, VisitEnd::kTerminated, "\r\n\x1b[0m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Visit v;
    v.SetUpRemote();
    EXPECT_EQ(v.Run("door.cfg", [&](Door& d) { c.step(v, d); }), c.end);
    EXPECT_TRUE(v.Received().ends_with(c.tail)) << v.Received();
    // The farewell already ends in a reset, so a way out that shows it must not add another, while
    // one that skips it must send its own.
    EXPECT_EQ(CountOf(v.Received(), "\x1b[0m"), 1);
  }
}

TEST(HandBack, WithoutAnsiTheLinesComePlain) {
  Visit v;
  // The same two lines as kHandBackAnsi with no escape sequence at all, not even the final reset,
  // since this drop file leaves ANSI off.
  v.SetUpRemote(RemoteDoorSys("Ann", "30", "NG"));
  EXPECT_EQ(v.Run("door.cfg"), VisitEnd::kHandedBack);
  EXPECT_EQ(v.Received(), "Closing The Barterama Door\r\nNow Returning to BBS\r\n");
}

TEST(CheckCarrier, ALostCarrierShowsTheNoticeOnTheLocalScreenOnlyCentredOnRowFive) {
  struct Case {
    std::size_t name_length;
    int column;
  };
  // The fixed part of the notice is 31 characters and the column is (80 - length) / 2 + 1, rounded
  // down. A name of 10 makes 41 characters and column 20; 47 makes 78 and column 2; 48 makes 79
  // and column 1. A name of 60 makes 91, wider than the screen, and the column stays at 1.
  const Case cases[] = {{10, 20}, {47, 2}, {48, 1}, {60, 1}, {0, 25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name_length);
    Visit v;
    const std::string name(c.name_length, 'B');
    v.SetUpRemote(RemoteDoorSys(), name);
    const auto end = v.Run("door.cfg", [&](Door& d) {
      // This puts text on row 1 of the local screen, so that finding the row empty afterwards
      // proves the screen was cleared.
      d.Term.OutText = "before";
      d.Term.EndLine();
      v.caller().carrier = false;
      d.Term.OutText = "after";
      d.Term.ShowRed();
      ADD_FAILURE() << "EmitText returned after the carrier was lost";
    });
    EXPECT_EQ(end, VisitEnd::kCarrierLost);
    const std::string expected = std::string(c.column - 1, ' ') + "Carrier Dropped - Returning to " + name;
    // Padding and then cutting gives exactly 80 columns in every case: with no name, 24 spaces and
    // 31 characters are filled up to 80, and the 91 characters of the longest notice lose their
    // last 11.
    EXPECT_EQ(v.screen().RowText(5), (expected + std::string(80, ' ')).substr(0, 80));
    EXPECT_EQ(v.screen().At(5, c.column).attr, Attr(12, 0));
    EXPECT_EQ(v.Row(1), "") << "screen cleared";
    EXPECT_EQ(v.Received().find("Carrier"), std::string::npos);
    EXPECT_EQ(v.Received().find("Closing"), std::string::npos) << "no farewell lines";
    EXPECT_TRUE(v.caller().closed);
  }
}

TEST(CheckCarrier, LocalVisitNeverLooksAtALine) {
  Visit v;
  EXPECT_EQ(v.Run("LOCAL", [&](Door& d) {
    // The flag is cleared on a line the local visit does not use, so the output that follows must
    // go through and the visit must end in the ordinary way.
    v.caller().carrier = false;
    d.Term.OutText = "still here";
    d.Term.EndLine();
  }), VisitEnd::kHandedBack);
  EXPECT_EQ(v.Row(1), "still here");
}

TEST(CheckCarrier, ATerminationSignalEndsTheVisitWithoutFarewell) {
  Visit v;
  v.SetUpRemote();
  EXPECT_EQ(v.Run("door.cfg", [&](Door& d) {
    v.host.RequestTermination();
    d.Term.EndLine();
  }), VisitEnd::kTerminated);
  // No farewell, but the caller's colours are put back for the BBS.
  EXPECT_EQ(v.Received(), "\r\n\x1b[0m");
  EXPECT_TRUE(v.caller().closed);
}

TEST(FailureTrap, AMissingConfigurationFileIsReportedLocallyAndLoggedAtStageTwo) {
  Visit v;
  EXPECT_EQ(v.Run("nowhere.cfg"), VisitEnd::kFailure);
  EXPECT_EQ(v.Row(1), "File not found");
  // Two empty rows part the message from the farewell: one belongs to the local screen alone, the
  // other goes to both screens.
  EXPECT_EQ(v.Row(2), "");
  EXPECT_EQ(v.Row(3), "");
  EXPECT_EQ(v.Row(4), "Closing The Barterama Door");
  EXPECT_EQ(v.Row(5), "Now Returning to BBS");
  EXPECT_EQ(v.ReadFile("door.ERR"), "The Barterama Door ERROR 53 at line 2 on 06-15-1994 at 14:03:27\r\n");
  EXPECT_EQ(v.host.ports.opens, 0);
  EXPECT_EQ(v.Row(6), "") << "no time notice before the clock has started";
}

TEST(FailureTrap, TheSysopIsToldWhichFileFailedAndWhyWhileDoorErrStaysAsItWas) {
  struct Case {
    const char* what;
    std::string config;
    std::string drop_argument;
    std::string note;
  };
  const Case cases[] = {
      {"a configuration that is not there", "nowhere.cfg", "", "ERROR 53 (File not found): nowhere.cfg: No such file or directory"},
      {"a drop file that is not there", "door.cfg", "", "ERROR 53 (File not found): DOOR.SYS: No such file or directory"},
      {"a drop file named on the command line", "door.cfg", "/nonexistent/node3/DOOR.SYS",
       "ERROR 53 (File not found): /nonexistent/node3/DOOR.SYS: No such file or directory"},
      {"a drop file that is a directory", "door.cfg", ".", "ERROR 64 (Bad file name specified): ."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Visit v;
    // Only the configuration is written. The second case therefore fails on the missing DOOR.SYS
    // that it names, and the first asks for a configuration that does not exist.
    v.WriteFile("door.cfg", ConfigText("Test BBS", "DOOR.SYS", "DOOR.SYS"));
    std::vector<std::string> notes;
    v.door->NoteForSysop = [&](const std::string& line, int handle) {
      notes.push_back(line);
      EXPECT_EQ(handle, -1);
    };
    // This has to be set before Run. Left empty, the drop file comes from the configuration;
    // otherwise the argument takes its place, as the path in the third case's note shows.
    v.door->DropFileArgument = c.drop_argument;
    EXPECT_EQ(v.Run(c.config), VisitEnd::kFailure);
    EXPECT_EQ(notes, std::vector<std::string>{c.note});
    // "ERROR " is six characters long, so the two that follow are the number, such as 64 for the
    // directory. A case with a number of another length would need a different cut.
    const std::string number = c.note.substr(6, 2);
    EXPECT_EQ(v.ReadFile("door.ERR"), "The Barterama Door ERROR " + number + " at line 2 on 06-15-1994 at 14:03:27\r\n");
  }
}

TEST(FailureTrap, AFailureAfterStartupShowsItsMessageOnBothScreensAndLogsStageNine) {
  Visit v;
  v.SetUpRemote();
  EXPECT_EQ(v.Run("door.cfg", [](Door&) { Fail(failure::kPermissionDenied); }), VisitEnd::kFailure);
  // The caller gets one empty line after the message, where the local screen gets two.
  EXPECT_EQ(v.Received(), "Permission denied\r\n\r\n" + kHandBackAnsi);
  EXPECT_EQ(v.Row(1), "Permission denied");
  EXPECT_EQ(v.Row(2), "") << "the local screen's own empty line";
  EXPECT_EQ(v.Row(3), "") << "and the one on both screens";
  EXPECT_EQ(v.Row(4), "Closing The Barterama Door");
  EXPECT_EQ(v.ReadFile("door.ERR"), "The Barterama Door ERROR 70 at line 9 on 06-15-1994 at 14:03:27\r\n");
}

TEST(FailureTrap, WithoutAMessageTheTextTheFailingStepLeftIsShownTwiceLocallyOnceRemotely) {
  struct Case {
    int number;
    std::string left;
    std::string sent_before_farewell;
  };
  // Numbers 57 and 62 have no message, so whatever OutText holds is shown instead: "half" goes to
  // the caller once and fills local rows 1 and 2, and an empty text leaves only the line break.
  // Number 64 has a message, which is followed by the usual empty line.
  const Case cases[] = {{57, "", "\r\n"}, {62, "half", "half\r\n"}, {64, "", "Bad file name specified\r\n\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    Visit v;
    v.SetUpRemote(RemoteDoorSys("Ann", "30", "NG"));
    EXPECT_EQ(v.Run("door.cfg", [&](Door& d) {
      d.Term.OutText = c.left;
      Fail(c.number);
    }), VisitEnd::kFailure);
    EXPECT_EQ(v.Received(), c.sent_before_farewell + "Closing The Barterama Door\r\nNow Returning to BBS\r\n");
    if (!c.left.empty()) {
      EXPECT_EQ(v.Row(1), c.left);
      EXPECT_EQ(v.Row(2), c.left);
    }
  }
}

TEST(FailureTrap, TwoFailuresOnTwoVisitsLeaveTwoLinesOldestFirst) {
  Visit v;
  v.Run("missing.cfg");
  v.host.clock.Advance(3600 * 1000);
  // The second door shares the directory and the clock with the first, so its line must be added
  // to the same door.ERR, stamped one hour later.
  auto second = std::make_unique<Door>(v.host.platform(), v.dir_.path());
  second->Run("LOCAL", [](Door&) { Fail(failure::kDiskFull); });
  EXPECT_EQ(v.ReadFile("door.ERR"),
            "The Barterama Door ERROR 53 at line 2 on 06-15-1994 at 14:03:27\r\n"
            "The Barterama Door ERROR 61 at line 9 on 06-15-1994 at 15:03:27\r\n");
}

TEST(FailureTrap, ALogThatCannotBeWrittenStillGivesTheReportAndTheHandBack) {
  Visit v;
  v.SetUpRemote();
  ::mkdir(v.Path("door.ERR").c_str(), 0755);  // the log cannot be opened as a file
  EXPECT_EQ(v.Run("door.cfg", [](Door&) { Fail(failure::kPermissionDenied); }), VisitEnd::kFailure);
  // The caller's bytes are the same as when the log can be written; only the local screen mentions
  // the loss.
  EXPECT_EQ(v.Received(), "Permission denied\r\n\r\n" + kHandBackAnsi);
  // The sysop is told the line was lost.
  EXPECT_EQ(v.Row(4), "door.ERR could not be written: this failure is not logged.");
  // The notice takes row 4, which pushes the farewell down by one row.
  EXPECT_EQ(v.Row(5), "Closing The Barterama Door");
}

TEST(FailureTrap, TheLogLineIsWrittenBeforeTheReportThatCanEndTheVisit) {
  // The caller hangs up while the report goes out: the failure is in door.ERR all the same.
  Visit v;
  v.SetUpRemote();
  EXPECT_EQ(v.Run("door.cfg", [&](Door&) {
    // The carrier goes before the failure is raised, so the report is the first output to meet the
    // dead line. The visit then ends as a lost carrier and not as a failure.
    v.caller().carrier = false;
    Fail(failure::kPermissionDenied);
  }), VisitEnd::kCarrierLost);
  EXPECT_EQ(v.ReadFile("door.ERR"), "The Barterama Door ERROR 70 at line 9 on 06-15-1994 at 14:03:27\r\n");
}

TEST(FailureTrap, AFailureToOpenTheLineIsReportedLocallyOnly) {
  Visit v;
  v.SetUpRemote();
  v.host.ports.fail_with = failure::kFileNotFound;
  EXPECT_EQ(v.Run("door.cfg"), VisitEnd::kFailure);
  EXPECT_EQ(v.Row(1), "File not found");
  EXPECT_EQ(v.Received(), "");
  // The line was not opened, so there is nothing to close and no way to send the report to the
  // caller.
  EXPECT_FALSE(v.caller().closed);
  EXPECT_NE(v.ReadFile("door.ERR").find("ERROR 53 at line 2"), std::string::npos);
}

}  // namespace
}  // namespace brtr::test
