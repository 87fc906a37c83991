// The built door on real ptys and pipes, driven as a BBS, a caller and a sysop would.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/caller_screen.h"
#include "support/door_e2e.h"

namespace brtr::test {
namespace {

namespace fs = std::filesystem;

// The stages depend on their order: a read takes up what it returns, so the next one starts at the
// byte after it. That is what lets the later comparisons be exact, byte for byte, instead of
// searches.
TEST(DoorE2e, RemoteVisitShowsTitleAndMenuAndHandsBack) {
  DoorDir dir;
  PtyProcess door(dir.Options({"door.cfg"}, CallerLine::kPty));

  const std::optional<std::string> title = door.ReadUntil(Stream::kCaller, " to continue <--");
  ASSERT_TRUE(title) << door.Output(Stream::kCaller) << SysopRows(door);
  // Being at the very start of what was read, the clear-screen sequence also shows that the caller
  // got no stray bytes before the title.
  EXPECT_TRUE(title->starts_with("\x1b[2J")) << *title;
  const std::string title_text = StripAnsi(*title);
  EXPECT_EQ(title_text.substr(0, title_text.find("\r\n")), "     " + std::string(70, '\xC4'));
  EXPECT_NE(title_text.find("Version 1.52"), std::string::npos);

  door.WriteCaller("\r");
  const std::optional<std::string> menu = door.ReadUntil(Stream::kCaller, "Enter Choice >>>");
  ASSERT_TRUE(menu) << door.Output(Stream::kCaller);
  // The assertion has to stand before the cut: substr with npos as its start throws
  // std::out_of_range, which would hide the useful output. The last clear is taken because the
  // answer to the title's pause may put bytes before it.
  ASSERT_NE(menu->rfind("\x1b[2J"), std::string::npos) << *menu;
  const std::string menu_screen = menu->substr(menu->rfind("\x1b[2J"));
  // The frame is 33 columns wide, so 23 blanks centre it on 80: (80 - 33) / 2 = 23. Five line ends
  // put its top on row 6 and its bottom on row 12, and the prompt lands on row 14, the row other
  // tests look at.
  const std::string box = std::string(23, ' ');
  EXPECT_EQ(StripAnsi(menu_screen),
            "\r\n\r\n\r\n\r\n\r\n" +
                box + "\xDA\xC4\xC4 The Barterama Ver. 1.52 \xC4\xC4\xC4\xC4\xBF\r\n" +
                box + "\xB3  [A]dd an ad to the Listing   \xB3\r\n" +
                box + "\xB3  [V]iew the Current Listings  \xB3\r\n" +
                box + "\xB3  [R]emove an Ad               \xB3\r\n" +
                box + "\xB3  [Q]uit back to BBS           \xB3\r\n" +
                box + "\xB3  [I]nstructions               \xB3\r\n" +
                box + "\xC0" + std::string(31, '\xC4') + "\xD9\r\n\r\nEnter Choice >>>");
  // The comparison above is made without escape sequences, so the prompt's colour needs a check of
  // its own on the raw bytes.
  EXPECT_TRUE(menu->ends_with("\x1b[1;32;40mEnter Choice >>>"));
  // The read of the menu stopped right after the prompt's text. The colour change that follows
  // must be taken off here, or it would stand in front of the echoed Q and break the exact
  // farewell below.
  ASSERT_EQ(door.ReadExactly(Stream::kCaller, kWhite.size()), std::string(kWhite));

  door.WriteCaller("Q\r");
  // The needle runs through the colour reset, not just the line end, because the reset may arrive
  // in a later write. Stopping earlier could leave it unread and fail the check for leftover bytes
  // after the exit.
  const std::optional<std::string> farewell = door.ReadUntil(Stream::kCaller, "Now Returning to BBS\r\n\x1b[0m");
  ASSERT_TRUE(farewell) << door.Output(Stream::kCaller);
  // The echo and line end, the blank screen of the bulletin writer, then the hand-back.
  EXPECT_EQ(*farewell, "Q\r\n" + kClearScreen + "\r\n\r\n" + kHandBack);

  EXPECT_EQ(door.WaitExit(), ExitedWith(0));
  EXPECT_EQ(door.Unread(Stream::kCaller), "");
  // Closing the line left it up (DTR on, no hang-up) for the BBS that still holds it.
  EXPECT_TRUE(door.CallerLineStillUp());
  const std::optional<TtyModes> line = door.CallerModesNow();
  ASSERT_TRUE(line);
  EXPECT_FALSE(line->HangUpOnClose());
  // No ads: both bulletins are there and empty.
  EXPECT_TRUE(fs::exists(dir.Path("bulletin.txt")));
  EXPECT_TRUE(fs::exists(dir.Path("bulletin.ans")));
  EXPECT_EQ(ReadFile(dir.Path("bulletin.txt")), "");
  EXPECT_EQ(ReadFile(dir.Path("bulletin.ans")), "");
}

// The text must survive on the screen, not merely have been sent. The rest of the title is drawn
// after the warning, and a cursor move or clear in it could wipe the warning out.
TEST(DoorE2e, TheTimeWarningStaysOnTheCallersScreen) {
  DoorDir dir;
  // Three minutes: the first line of the title brings the warning.
  WriteFile(dir.Path("DOOR.SYS"), RemoteDoorSys("John Q. Public", "3", "GR"));
  PtyProcess door(dir.Options({"door.cfg"}, CallerLine::kPty));
  ASSERT_TRUE(door.WaitFor(Stream::kCaller, " to continue <--")) << door.Output(Stream::kCaller);
  // Two minutes left, or one if the start was at the end of a second.
  const std::string warning = " MINUTES REMAINING!! **";
  // The bytes are played into a screen, so something overwritten later is gone from the picture. A
  // search of the raw output would still find it.
  const CallerScreen screen(door.Output(Stream::kCaller));
  // The needle begins after the number, since that may be 2 or 1. Row 2 is directly below the
  // title's first line, which is still expected whole in row 1.
  EXPECT_EQ(screen.RowOf(warning), 2);
  EXPECT_TRUE(screen.RowText(2).starts_with("** YOU HAVE ")) << screen.RowText(2);
  EXPECT_EQ(screen.RowText(1), "     " + std::string(70, '\xC4'));
  EXPECT_TRUE(door.WaitUntil([&] { return ScreenHas(door.Output(Stream::kSysop), warning); }));
  // The door is still waiting at the title's pause, and nothing after it matters here, so the
  // visit is cut off instead of played to its end.
  door.Kill();
}

TEST(DoorE2e, MissingConfigurationIsLoggedAndNothingReachesTheCaller) {
  DoorDir dir;
  PtyProcess door(dir.Options({"nowhere.cfg"}, CallerLine::kPty));

  EXPECT_EQ(door.WaitExit(), ExitedWith(1));
  EXPECT_EQ(door.Output(Stream::kCaller), "");

  const std::string log = ReadFile(dir.Path("door.ERR"));
  const std::string head = "The Barterama Door ERROR 53 at line 2 on ";
  // After the head come 10 characters of date, 4 for " at ", 8 more and the 2 of the line end, 24
  // in all. An exact size shows that one line was logged, and it keeps the cuts below within the
  // string.
  ASSERT_EQ(log.size(), head.size() + 10 + 4 + 8 + 2) << log;
  EXPECT_TRUE(log.starts_with(head)) << log;
  EXPECT_EQ(log.substr(head.size() + 10, 4), " at ") << log;
  EXPECT_TRUE(log.ends_with("\r\n"));
  const std::string date = log.substr(head.size(), 10);
  // The date has the form 01-01-1990, so the dashes are at positions 2 and 5 counted from 0.
  EXPECT_TRUE(date[2] == '-' && date[5] == '-') << date;

  // The report and the hand-back lines are the sysop's alone.
  const TestTerminal screen = ScreenOf(door.Output(Stream::kSysop));
  EXPECT_EQ(RowText(screen, 1), "File not found") << SysopRows(door);
  EXPECT_EQ(RowText(screen, 2), "");
  EXPECT_EQ(RowText(screen, 3), "");
  EXPECT_EQ(RowText(screen, 4), "Closing The Barterama Door");
  EXPECT_EQ(RowText(screen, 5), "Now Returning to BBS");
}

TEST(DoorE2e, AMissingDropFileIsNamedOnStandardErrorOnceTheScreenIsPutBack) {
  DoorDir dir;
  fs::remove(dir.Path("DOOR.SYS"));
  PtyProcess door(dir.Options({"door.cfg"}, CallerLine::kPty));
  EXPECT_EQ(door.WaitExit(), ExitedWith(1));
  EXPECT_EQ(door.Output(Stream::kCaller), "");
  // door.ERR keeps its one line; the sysop's terminal gets the path and the system's reason.
  EXPECT_TRUE(ReadFile(dir.Path("door.ERR")).starts_with("The Barterama Door ERROR 53 at line 2 on "));
  const std::string& sysop = door.Output(Stream::kSysop);
  const std::string note = "barterama: ERROR 53 (File not found): DOOR.SYS: No such file or directory\r\n";
  // The sizes are unsigned: with 150 bytes of output, 150 - 200 would wrap round to a huge start
  // and substr would throw. Short output is therefore shown from position 0.
  EXPECT_TRUE(sysop.ends_with(note)) << sysop.substr(sysop.size() > 200 ? sysop.size() - 200 : 0);
  // The note is cut off before the output is played into a screen. It was written after the door's
  // screen was put back, and would otherwise become part of the picture being checked.
  EXPECT_EQ(RowText(ScreenOf(sysop.substr(0, sysop.size() - note.size())), 1), "File not found") << SysopRows(door);

  // With the caller on the door's standard input and output, standard error is no place of
  // the sysop's: nothing goes there.
  PtyProcess on_stdio(dir.Options({"door.cfg"}, CallerLine::kStdio));
  EXPECT_EQ(on_stdio.WaitExit(), ExitedWith(1));
  EXPECT_EQ(on_stdio.Output(Stream::kErrors), "");
  EXPECT_EQ(on_stdio.Output(Stream::kCaller), "");
}

TEST(DoorE2e, HelpAndVersionGoToStandardOutputAndTouchNothing) {
  DoorDir dir;
  struct Case {
    const char* argument;
    std::string starts;
  };
  const Case cases[] = {
      {"--help", "Usage: barterama CONFIGURATION-FILE [DROP-FILE]\n"},
      {"-h", "Usage: barterama CONFIGURATION-FILE [DROP-FILE]\n"},
      {"--version", "barterama (The Barterama Door) 1.52\n"},
      {"-V", "barterama (The Barterama Door) 1.52\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    // Standard output on a pipe, standard error apart from it.
    ProcessOptions options = dir.Options({c.argument}, CallerLine::kStdio);
    // The caller's line is set to a path that cannot be opened. A door that tried the line before
    // looking at its argument would stumble over it, so status 0 shows that the option is answered
    // first.
    options.env = {{"BRTR_COM1", "/nonexistent"}};
    PtyProcess door(options);
    EXPECT_EQ(door.WaitExit(), ExitedWith(0));
    const std::string& out = door.Output(Stream::kCaller);
    EXPECT_TRUE(out.starts_with(c.starts)) << out;
    // The usage text is held to its first line and a few words, so its wording can grow without
    // breaking the test. The version text is compared whole.
    if (c.starts.starts_with("Usage")) {
      for (const char* word : {"LOCAL", "--list", "--attach [PID]", "--version", "DROP-FILE", "barterama(1)"}) {
        EXPECT_NE(out.find(word), std::string::npos) << word;
      }
    } else {
      EXPECT_EQ(out, c.starts);
    }
    EXPECT_EQ(door.Output(Stream::kErrors), "");
    EXPECT_FALSE(fs::exists(dir.Path("door.ERR")));
    EXPECT_FALSE(fs::exists(dir.Path("brtr.dat")));
  }
}

TEST(DoorE2e, OneConfigurationServesEveryNodeWithTheDropFileAsSecondArgument) {
  DoorDir dir;
  // Line 4 names a file that is not there; the node's own drop file is given on the command line.
  WriteFile(dir.Path("door.cfg"), ConfigText("Test BBS", "nowhere/DOOR.SYS", "DOOR.SYS", "NO", "bulletin.txt", "bulletin.ans"));
  fs::create_directory(dir.Path("node3"));
  WriteFile(dir.Path("node3/DOOR.SYS"), RemoteDoorSys("Third Node Caller", "45", "GR"));
  // The configuration's own drop file path leads nowhere, so the name looked for on the sysop's
  // screen can come from the second argument and from no other place.
  PtyProcess door(dir.Options({"door.cfg", dir.Path("node3/DOOR.SYS").string()}, CallerLine::kPty));
  ASSERT_TRUE(door.WaitFor(Stream::kCaller, " to continue <--"));
  EXPECT_TRUE(door.WaitUntil([&] { return ScreenHas(door.Output(Stream::kSysop), " Third Node Caller"); }))
      << SysopRows(door);
  door.WriteCaller("\r");
  ASSERT_TRUE(door.WaitFor(Stream::kCaller, "Enter Choice >>>"));
  // QuitToBbs gives back an empty string when the visit ended as it should and a description of
  // the trouble otherwise, so comparing with "" prints the reason on failure.
  EXPECT_EQ(QuitToBbs(door), "");
  EXPECT_FALSE(fs::exists(dir.Path("door.ERR")));
}

// ssh -T runs the door on pipes with no pty: the caller's Enter arrives as a lone line feed.
TEST(DoorE2e, ACallerWhoseEnterIsALoneLineFeedGetsPastTheTitleAndQuits) {
  DoorDir dir;
  PtyProcess door(dir.Options({"door.cfg"}, CallerLine::kStdio));
  ASSERT_TRUE(door.WaitFor(Stream::kCaller, " to continue <--"));
  door.WriteCaller("\n");
  ASSERT_TRUE(door.WaitFor(Stream::kCaller, "Enter Choice >>>"));
  // The menu reads a line, unlike the title's pause, so a lone line feed is tried on both kinds of
  // input. If the menu waited for a carriage return, the farewell would not come and the wait
  // would run out.
  door.WriteCaller("Q\n");
  EXPECT_TRUE(door.WaitFor(Stream::kCaller, "Now Returning to BBS\r\n"));
  EXPECT_EQ(door.WaitExit(), ExitedWith(0));
}

TEST(DoorE2e, NoArgumentTellsTheSysop) {
  DoorDir dir;
  PtyProcess door(dir.Options({}, CallerLine::kNone));

  // Status 2 sets a wrong call apart from an error met while running, which ends with 1 and a line
  // in door.ERR in the tests above.
  EXPECT_EQ(door.WaitExit(), ExitedWith(2));
  EXPECT_EQ(RowText(ScreenOf(door.Output(Stream::kSysop)), 1), "NO CONFIGURATION FILE GIVEN") << SysopRows(door);
  EXPECT_FALSE(fs::exists(dir.Path("door.ERR")));
  EXPECT_FALSE(fs::exists(dir.Path("brtr.dat")));
}

TEST(DoorE2e, TypingEchoesOnBothSides) {
  DoorDir dir;
  PtyProcess door(dir.Options({"door.cfg"}, CallerLine::kPty));
  ToMenu(door);
  // A fatal assertion inside ToMenu returns from ToMenu alone, not from the test. Without this
  // check the test would go on typing at a door that never reached its menu.
  if (HasFatalFailure()) return;
  // The caller's line is raw: the door echoes, the line discipline does not.
  const std::optional<TtyModes> line = door.CallerModesNow();
  ASSERT_TRUE(line);
  EXPECT_FALSE(line->Canonical());
  // With echo left on, the terminal would send typed keys back as well as the door: "ab" would
  // reach the caller doubled, and the exact reads below would fail.
  EXPECT_FALSE(line->Echo());

  struct Step {
    const char* what;
    bool by_sysop;
    std::string keys;
    std::string caller_gets;
    std::string prompt_row;
  };
  // The steps build on one another and share one input line: ab, abcd, ab, then empty. Either side
  // may erase what the other typed. An erased character costs three bytes, back, blank, back, so
  // two of them give six; the caller's key is 0x08 and the sysop's 0x7f.
  const Step steps[] = {
      {"the caller types", false, "ab", "ab", "Enter Choice >>>ab"},
      {"the sysop types", true, "cd", "cd", "Enter Choice >>>abcd"},
      {"the caller erases", false, "\b\b", "\b \b\b \b", "Enter Choice >>>ab"},
      {"the sysop erases with Backspace", true, "\x7f\x7f", "\b \b\b \b", "Enter Choice >>>"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.by_sysop) {
      door.WriteSysop(step.keys);
    } else {
      door.WriteCaller(step.keys);
    }
    // The read takes exactly as many bytes as expected. A surplus byte is not lost: it stays
    // unread and spoils the comparison in the next step.
    EXPECT_EQ(door.ReadExactly(Stream::kCaller, step.caller_gets.size()), step.caller_gets);
    EXPECT_TRUE(SysopRowBecomes(door, 14, step.prompt_row)) << SysopRows(door);
  }
  // Typing echoes in bright white on the sysop's screen too.
  door.WriteCaller("q");
  EXPECT_EQ(door.ReadExactly(Stream::kCaller, 1), "q");
  ASSERT_TRUE(SysopRowBecomes(door, 14, "Enter Choice >>>q")) << SysopRows(door);
  // "Enter Choice >>>" takes 16 columns, so the first typed character stands in column 17. The
  // cell is compared with its colours, 15 on 0, which a comparison of the row's text would miss.
  const TermCell echoed = ScreenOf(door.Output(Stream::kSysop)).At(14, 17);
  EXPECT_EQ(echoed, (TermCell{'q', 15, 0}));

  door.WriteCaller("\r");
  EXPECT_TRUE(door.WaitFor(Stream::kCaller, std::string(kHandBack))) << door.Output(Stream::kCaller);
  EXPECT_EQ(door.WaitExit(), ExitedWith(0));
}

TEST(DoorE2e, PostedAdIsBrowsedAndFiledAndWrittenToTheBulletins) {
  DoorDir dir;
  // Taken before the door starts, and again after it has ended, so that a posting on either side
  // of midnight matches one of the two dates.
  const std::string day_before = Today();
  PtyProcess door(dir.Options({"door.cfg"}, CallerLine::kPty));
  ToMenu(door);
  if (HasFatalFailure()) return;

  const std::string category = "Bicycle for sale";
  const std::string line1 = "Red ten-speed, hardly used.";
  const std::string line2 = "Call 555-0199 after six.";
  // A wait goes on from where the last match ended, so the needles below must be listed in the
  // order the caller sees them. Returning an AssertionResult lets the ASSERT_TRUE at the call show
  // the output still unread.
  const auto arrives = [&door](std::string_view needle) -> testing::AssertionResult {
    if (door.WaitFor(Stream::kCaller, needle)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "waiting for " << needle << " after:\n" << door.Unread(Stream::kCaller);
  };

  door.WriteCaller("A\r");
  ASSERT_TRUE(arrives("Category: "));
  door.WriteCaller(category + "\r");
  ASSERT_TRUE(arrives("----:---]"));
  // -DONE ends the text after two of the five lines an ad has room for. The other three are still
  // kept as blanks, as the bulletins below show.
  door.WriteCaller(line1 + "\r" + line2 + "\r-DONE\r");
  ASSERT_TRUE(arrives("Is this what you want? (Y/n): "));
  door.WriteCaller("Y\r");
  ASSERT_TRUE(arrives("Enter Choice >>>"));

  door.WriteCaller("V\r");
  ASSERT_TRUE(arrives("Do you wish to view the categories of the ads? (Y/n)"));
  door.WriteCaller("y\r");
  // The number is right-aligned in two columns and the category filled to 70, its full width in
  // the record. The colour changes stand between number, dash and text, so the needle has to spell
  // them out.
  ASSERT_TRUE(arrives("\x1b[1;36;40m 1\x1b[1;31;40m - \x1b[1;33;40m" + Pad(category, 70) + "\r\n"));
  ASSERT_TRUE(arrives(" to continue <--"));
  door.WriteCaller("\r");
  ASSERT_TRUE(arrives("Enter Ad to View or Return for First: "));
  // An empty answer picks the first ad, which is the one just posted, as the directory had none
  // before.
  door.WriteCaller("\r");
  ASSERT_TRUE(arrives("\x1b[1;31;40mAd from: \x1b[1;37;40m" + Pad("JOHN Q. PUBLIC", 30) + "\r\n"));
  ASSERT_TRUE(arrives("\x1b[1;31;40mCategory: \x1b[1;37;40m" + Pad(category, 70) + "\r\n"));
  ASSERT_TRUE(arrives("\x1b[1;32;40m" + Pad(line1, 79) + "\r\n"));
  ASSERT_TRUE(arrives("uit to Barterama Menu <--"));
  door.WriteCaller("Q\r");
  ASSERT_TRUE(arrives("Enter Choice >>>"));
  door.WriteCaller("Q\r");
  ASSERT_TRUE(arrives(kHandBack));
  ASSERT_EQ(door.WaitExit(), ExitedWith(0));

  const std::string ads = ReadFile(dir.Path("brtr.dat"));
  // One record's size means exactly one ad, and makes the cut below possible. The name takes bytes
  // 0 to 29, the date 30 to 39 and the category 40 to 109, with the text after them.
  ASSERT_EQ(ads.size(), kRecordSize);
  // Posted today; a visit across midnight may have posted it on the next day.
  const std::string date = ads.substr(30, 10);
  const std::string day_after = Today();
  EXPECT_TRUE(date == day_before || date == day_after) << date;
  const std::string user = Pad("JOHN Q. PUBLIC", 30);
  EXPECT_EQ(ads, Record(user, date, category, {line1, line2}));

  // Text lines left empty are written to the bulletins as 79 blanks and not skipped, so an ad
  // fills the same number of rows however short it is.
  const std::string blank(79, ' ');
  const std::string rule(67, '-');
  EXPECT_EQ(ReadFile(dir.Path("bulletin.txt")),
            "USER: " + user + "\r\n" + "DATE: " + date + "\r\n" + "CATEGORY: " + Pad(category, 70) + "\r\n" +
                Pad(line1, 79) + "\r\n" + Pad(line2, 79) + "\r\n" + blank + "\r\n" + blank + "\r\n" + blank +
                "\r\n" + rule + "\r\n");
  const std::string y = "\x1b[1;33m";
  // The coloured bulletin holds the same fields as the plain one, with a clear screen and a blank
  // line in front. The yellow is set again on each text line, blank ones included.
  EXPECT_EQ(ReadFile(dir.Path("bulletin.ans")),
            "\x1b[2J\r\n"
            "\x1b[1;31mUSER: \x1b[1;37m" + user + "\r\n" +
                "\x1b[1;32mDATE: \x1b[1;36m" + date + "\r\n" +
                "\x1b[1;31mCATEGORY: \x1b[1;37m" + Pad(category, 70) + "\r\n" +
                y + Pad(line1, 79) + "\r\n" + y + Pad(line2, 79) + "\r\n" + y + blank + "\r\n" + y + blank +
                "\r\n" + y + blank + "\r\n" + "\x1b[1;32m" + rule + "\r\n");
}

TEST(DoorE2e, CallerHangingUpEndsTheVisit) {
  DoorDir dir;
  PtyProcess door(dir.Options({"door.cfg"}, CallerLine::kPty));
  ToMenu(door);
  if (HasFatalFailure()) return;

  door.HangUpCaller();
  // A lost caller is an ordinary end of a visit, so the status is 0, the same as after a quit, and
  // not the 1 of a reported error.
  EXPECT_EQ(door.WaitExit(), ExitedWith(0));
  // "Test BBS" has 8 characters: the notice starts in column 21 of row 5.
  EXPECT_EQ(RowText(ScreenOf(door.Output(Stream::kSysop)), 5),
            std::string(20, ' ') + "Carrier Dropped - Returning to Test BBS")
      << SysopRows(door);
  // Only a quit writes the bulletins.
  EXPECT_FALSE(fs::exists(dir.Path("bulletin.txt")));
}

// The door catches these signals and ends by exiting, so the status must say "exited" and not
// "killed". The test leaves the exit code open. The signals in the next test end the door by the
// signal itself.
TEST(DoorE2e, EndingSignalRestoresTheSysopTerminal) {
  struct Case {
    const char* what;
    bool local;
    int sig;
  };
  const Case cases[] = {
      {"local visit at the title's pause, SIGTERM", true, SIGTERM},
      {"remote visit at the menu, SIGTERM", false, SIGTERM},
      {"remote visit at the menu, SIGHUP", false, SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DoorDir dir;
    PtyProcess door(c.local ? dir.Options({"LOCAL"}, CallerLine::kNone)
                            : dir.Options({"door.cfg"}, CallerLine::kPty));
    // The terminal must start out cooked and echoing. If it were raw already, finding it unchanged
    // at the end would prove nothing.
    ASSERT_TRUE(door.SysopModesAtStart().Canonical() && door.SysopModesAtStart().Echo());
    if (c.local) {
      ASSERT_TRUE(door.WaitUntil([&] { return ScreenHas(door.Output(Stream::kSysop), "to continue <--"); }))
          << SysopRows(door);
    } else {
      ToMenu(door);
      if (HasFatalFailure()) return;
      // The modes are read just below, so the prompt must first have come up on the sysop's side
      // too; that is when the door waits for keys with the keyboard raw.
      ASSERT_TRUE(SysopRowBecomes(door, 14, "Enter Choice >>>")) << SysopRows(door);
    }
    // Waiting at a prompt, the sysop's keyboard is raw.
    const std::optional<TtyModes> waiting = door.SysopModesNow();
    ASSERT_TRUE(waiting);
    EXPECT_FALSE(waiting->Canonical());
    EXPECT_FALSE(waiting->Echo());

    door.Signal(c.sig);
    const ExitStatus status = door.WaitExit();
    EXPECT_TRUE(status.exited) << status;
    EXPECT_FALSE(status.timed_out);
    const std::optional<TtyModes> after = door.SysopModesNow();
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->Canonical());
    EXPECT_TRUE(after->Echo());
    // The two flags above make a failure easy to read. This comparison covers the other modes as
    // well, so a partial restore is also caught.
    EXPECT_TRUE(*after == door.SysopModesAtStart());
  }
}

TEST(DoorE2e, EverySignalThatEndsTheDoorPutsTheSysopsTerminalBackFirst) {
  // By default these signals end a process without giving it a chance to clean up. SIGRTMIN is a
  // run-time value in glibc and not a constant, so the list cannot be made constexpr.
  for (const int sig : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR, SIGRTMIN + 3}) {
    SCOPED_TRACE(strsignal(sig));
    DoorDir dir;
    PtyProcess door(dir.Options({"door.cfg"}, CallerLine::kPty));
    ToMenu(door);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(SysopRowBecomes(door, 14, "Enter Choice >>>")) << SysopRows(door);
    // This makes sure the signal comes while the keyboard is raw. With the terminal still cooked,
    // the comparison at the end would pass without any restoring having been done.
    ASSERT_FALSE(door.SysopModesNow()->Canonical());
    door.Signal(sig);
    const ExitStatus status = door.WaitExit();
    // The door must restore the terminal and still die of the same signal, so that whoever started
    // it sees the true cause and not an ordinary exit.
    EXPECT_EQ(status.signal, sig) << status;
    const std::optional<TtyModes> after = door.SysopModesNow();
    ASSERT_TRUE(after);
    EXPECT_TRUE(*after == door.SysopModesAtStart()) << "the sysop's terminal was left raw";
  }
}

// A caller who has typed ahead keeps the door from waiting until the menu: the door takes the
// sysop's keyboard raw only then, which is when the signal comes. The moment is narrow, so it
// is tried many times over, on three doors at once.
TEST(DoorE2e, ASignalAsTheDoorTakesTheSysopsKeyboardStillPutsTheTerminalBack) {
  constexpr int kDoors = 3;
  constexpr int kTries = 200;
  // The vector gets its full size before the threads start and is not resized after, and a thread
  // writes to its own element alone, so no lock is needed. The strings are read once the threads
  // are joined.
  std::vector<std::string> failures(kDoors);
  std::vector<std::thread> doors;
  for (int d = 0; d < kDoors; ++d) {
    doors.emplace_back([&failures, d] {
      int raw_left = 0;
      for (int i = 0; i < kTries && failures[d].empty(); ++i) {
        DoorDir dir;
        ProcessOptions options = dir.Options({"door.cfg"}, CallerLine::kPty);
        // The Enter below is sent without waiting for the title, perhaps before the door has set
        // up the line. A terminal still in cooked mode would echo it and turn the carriage return
        // into a line feed.
        options.caller_raw_from_start = true;
        PtyProcess door(options);
        door.WriteCaller("\r");
        if (!door.WaitFor(Stream::kCaller, "Enter Choice >>>")) failures[d] = "no menu: " + door.Output(Stream::kCaller);
        door.Signal(SIGUSR1);
        const ExitStatus status = door.WaitExit();
        if (status.signal != SIGUSR1) failures[d] = "ended with exit status " + std::to_string(status.code);
        const std::optional<TtyModes> modes = door.SysopModesNow();
        // Modes that cannot be read count as not restored. These are tallied and not treated as a
        // failure at once, so the tries go on and the message shows how often it happened, such as
        // "3 of 200 left it raw".
        if (!modes || !(*modes == door.SysopModesAtStart())) ++raw_left;
      }
      if (raw_left > 0) failures[d] += std::to_string(raw_left) + " of " + std::to_string(kTries) + " left it raw";
    });
  }
  for (std::thread& t : doors) t.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

TEST(DoorE2e, ATerminationSignalEndsTheWaitForAnotherNodesLock) {
  DoorDir dir;
  // Another node holds the ad file's lock: this door's purge at start waits for it.
  const int held = ::open(dir.Path("brtr.lck").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  // Zeroed, the start and length are both 0, which locks the whole file however long it grows.
  // Such a lock belongs to the process: it stops the door, a process of its own, but closing any
  // descriptor of brtr.lck in this test would drop it.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(held, F_SETLK, &lock), 0);
  // The lock is held through all three runs, so the doors have no other way out of the wait than
  // the signal.
  for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    PtyProcess door(dir.Options({"door.cfg"}, CallerLine::kPty));
    // It waits: no title comes.
    EXPECT_FALSE(door.WaitFor(Stream::kCaller, "\x1b[2J", std::chrono::milliseconds(300)));
    door.Signal(sig);
    const ExitStatus status = door.WaitExit();
    EXPECT_EQ(status, ExitedWith(0)) << "the door went on waiting";
    EXPECT_TRUE(*door.SysopModesNow() == door.SysopModesAtStart());
  }
  ::close(held);
}

TEST(DoorE2e, AConfigurationThatIsAFifoIsABadFileNameAtOnce) {
  DoorDir dir;
  ASSERT_EQ(::mkfifo(dir.Path("fifo.cfg").c_str(), 0600), 0);  // nobody ever writes to it
  // Opening a FIFO for reading normally blocks until someone opens it for writing, so a door that
  // simply opened its configuration would hang here until the guard ran out.
  PtyProcess door(dir.Options({"fifo.cfg"}, CallerLine::kPty));
  EXPECT_EQ(door.WaitExit(), ExitedWith(1));
  EXPECT_NE(ReadFile(dir.Path("door.ERR")).find("ERROR 64 at line 2"), std::string::npos);
  EXPECT_TRUE(ScreenHas(door.Output(Stream::kSysop), "Bad file name specified"));
}

TEST(DoorE2e, AFileSizeLimitIsAFullDiskNotADeath) {
  DoorDir dir;
  // The ads bear today's date so that the purge at the start leaves them alone. Otherwise the file
  // would shrink and the new ad would fit under the limit.
  const std::string today = Today();
  std::string ads;
  for (int i = 1; i <= 3; ++i) ads += Record("SOMEONE", today, "Ad " + std::to_string(i), {});
  WriteFile(dir.Path("brtr.dat"), ads);
  ProcessOptions options = dir.Options({"door.cfg"}, CallerLine::kPty);
  // The board lets the door write files of 3 ads and 200 bytes: the next ad will not fit.
  options.file_size_limit = static_cast<long long>(ads.size()) + 200;
  // A write past the limit raises SIGXFSZ, which kills a process that does nothing about it. A
  // door that ignores or handles the signal gets the error EFBIG from the write instead.
  PtyProcess door(options);
  ToMenu(door);
  if (HasFatalFailure()) return;
  door.WriteCaller("A\r");
  ASSERT_TRUE(door.WaitFor(Stream::kCaller, "Category: "));
  door.WriteCaller("Lamp\rBrass\r-DONE\r");
  ASSERT_TRUE(door.WaitFor(Stream::kCaller, "(Y/n): "));
  door.WriteCaller("Y\r");
  // Reported as a full disk, logged, handed back; the door was not killed by the limit.
  EXPECT_TRUE(door.WaitFor(Stream::kCaller, "Disk full\r\n"));
  EXPECT_TRUE(door.WaitFor(Stream::kCaller, "Now Returning to BBS"));
  EXPECT_EQ(door.WaitExit(), ExitedWith(1));
  // Up to the limit there is room for 200 bytes, so a write may store the front of the new record
  // before the next one fails. That piece must be gone again, or the file would no longer be whole
  // records.
  EXPECT_EQ(ReadFile(dir.Path("brtr.dat")), ads) << "no piece of the new ad";
  EXPECT_NE(ReadFile(dir.Path("door.ERR")).find("ERROR 61 at line 9"), std::string::npos);
}

// Reads the caller's side until `first` or `second` turns up; gives the bytes up to and
// including the one that came first, and which one it was (0 or 1), or nothing at the guard.
std::optional<std::pair<std::string, int>> ReadUntilEither(PtyProcess& door, std::string_view first,
                                                            std::string_view second) {
  // npos is the largest value of its type, so a needle that was not found loses the comparison
  // below by itself: with positions 120 and npos, the first one is chosen.
  std::size_t at[2] = {std::string::npos, std::string::npos};
  if (!door.WaitUntil([&] {
        at[0] = door.Unread(Stream::kCaller).find(first);
        at[1] = door.Unread(Stream::kCaller).find(second);
        return at[0] != std::string::npos || at[1] != std::string::npos;
      })) {
    return std::nullopt;
  }
  const int which = at[0] <= at[1] ? 0 : 1;
  // Looking for the needles took nothing from the output. This read does, up to the end of the
  // earlier one, and leaves what follows for the next wait.
  const std::optional<std::string> bytes = door.ReadUntil(Stream::kCaller, which == 0 ? first : second);
  if (!bytes) return std::nullopt;
  return std::pair{*bytes, which};
}

// One node's visit: posts three ads, removes the second (finding its number in the door's own
// listing), quits. Returns what went wrong, or nothing.
std::string NodeVisit(const std::string& dir, int node, int round) {
  const std::string n = std::to_string(node);
  // Gives names such as "node3 round2 ad1". Node and round make a name unique over the whole test,
  // and the final check takes the node's number back out of it.
  const auto category = [&](int ad) {
    return "node" + n + " round" + std::to_string(round) + " ad" + std::to_string(ad);
  };
  ProcessOptions options;
  options.argv = {BARTERAMA_BINARY, "node" + n + ".cfg"};
  options.work_dir = dir;
  options.caller = CallerLine::kStdio;
  PtyProcess door(options);
  const auto trouble = [&](const std::string& what) {
    return "node " + n + " round " + std::to_string(round) + ": " + what + "; unread output:\n" +
           std::string(door.Unread(Stream::kCaller)) + "\nerrors:\n" + door.Output(Stream::kErrors);
  };

  // The whole posting script at once, as a caller typing ahead would send it.
  std::string script = "\r";
  // One turn answers the whole dialogue of an ad: the menu, the category, two lines of text, the
  // end of the text and the confirmation. The carriage return in front of the script is for the
  // title's pause.
  for (int ad = 1; ad <= 3; ++ad) {
    script += "A\r" + category(ad) + "\r" + category(ad) + " first line\rsecond line\r-DONE\rY\r";
  }
  door.WriteCaller(script);
  // Four menus come: one after the title and one after each of the three ads. Taking all four off
  // here means that a menu prompt seen later belongs to the removal.
  for (int menu = 0; menu < 4; ++menu) {
    if (!door.WaitFor(Stream::kCaller, "Enter Choice >>>")) return trouble("no menu after posting");
  }

  // Other nodes remove ads meanwhile, so the number is read from the listing and the ad shown
  // is checked before it is removed.
  const std::string wanted = " - " + Pad(category(2), 70) + "\r\n";
  bool removed = false;
  // An attempt can miss when another node's removal shifts the numbers between the listing and the
  // answer. The door then shows a different ad, or goes straight back to the menu if the number is
  // past the end, and a fresh listing is fetched.
  for (int attempt = 0; attempt < 10 && !removed; ++attempt) {
    door.WriteCaller("R\r");
    const auto listing = ReadUntilEither(door, " to continue <--", "Enter Choice >>>");
    if (!listing || listing->second != 0) return trouble("no listing of our ads");
    const std::size_t at = listing->first.find(wanted);
    if (at == std::string::npos) return trouble("ad 2 not listed:\n" + listing->first);
    const std::string number = ListedNumber(listing->first, at);
    door.WriteCaller("\r");
    if (!door.WaitFor(Stream::kCaller, "Enter ad to remove: ")) return trouble("no number question");
    door.WriteCaller(number + "\r");
    const auto shown = ReadUntilEither(door, "Do you wish to delete this ad? (y/N): ", "Enter Choice >>>");
    if (!shown) return trouble("neither the ad nor the menu after the number");
    if (shown->second == 0) {
      const bool mine = shown->first.find("Category: " + Pad(category(2), 70)) != std::string::npos;
      // A stranger's ad is declined, since deleting it would lose another node's posting and fail
      // the final count. Both answers lead back to the menu, so the next attempt starts from the
      // same place.
      door.WriteCaller(mine ? "Y\r" : "N\r");
      removed = mine;
      if (!door.WaitFor(Stream::kCaller, "Enter Choice >>>")) return trouble("no menu after the removal");
    }
  }
  if (!removed) return trouble("ad 2 never removed");

  const std::string quit = QuitToBbs(door);
  return quit.empty() ? quit : trouble(quit);
}

TEST(DoorE2e, NodesSharingOneDirectoryKeepEveryAd) {
  constexpr int kNodes = 5;
  constexpr int kRounds = 4;
  TempDir dir;
  const fs::path base = dir.path();
  for (int node = 1; node <= kNodes; ++node) {
    const std::string n = std::to_string(node);
    WriteFile(base / ("node" + n + ".cfg"),
              ConfigText("Test BBS", "node" + n + ".sys", "DOOR.SYS", "NO", "node" + n + ".txt", "node" + n + ".ans"));
    // NG keeps colour codes out of the output. With them, a sequence would stand between the dash
    // and the category, and the plain text NodeVisit searches for would not match.
    WriteFile(base / ("node" + n + ".sys"), RemoteDoorSys("Node" + n + " Tester", "45", "NG"));
  }
  const std::string day_before = Today();

  // Each node goes through its rounds at its own pace, so one node's start (and its purge)
  // falls among the others' postings and removals.
  std::vector<std::string> results(kNodes);
  std::vector<std::thread> nodes;
  for (int node = 1; node <= kNodes; ++node) {
    nodes.emplace_back([&results, &dir, node] {
      // An exception that leaves a thread's function ends the whole test program through
      // std::terminate. It is turned into this node's result instead.
      try {
        for (int round = 1; round <= kRounds && results[node - 1].empty(); ++round) {
          results[node - 1] = NodeVisit(dir.path(), node, round);
        }
      } catch (const std::exception& e) {
        results[node - 1] = e.what();
      }
    });
  }
  for (std::thread& t : nodes) t.join();
  for (const std::string& result : results) EXPECT_EQ(result, "");
  if (HasFailure()) return;
  const std::string day_after = Today();

  const std::string ads = ReadFile(base / "brtr.dat");
  // A remainder would mean a record was cut short or two writes ran into each other, and the cuts
  // below would then be out of step.
  ASSERT_EQ(ads.size() % kRecordSize, 0u);
  std::vector<std::string> found;
  for (std::size_t at = 0; at < ads.size(); at += kRecordSize) {
    const std::string record = ads.substr(at, kRecordSize);
    const std::string category = record.substr(40, 70);
    const std::string date = record.substr(30, 10);
    SCOPED_TRACE(category);
    EXPECT_TRUE(date == day_before || date == day_after) << date;
    // For "node3 round2 ad1" the first blank is at position 5, so one character is taken from
    // position 4: "3". The name and text expected in the record are built from it, which shows up
    // a record mixed from two nodes' ads.
    const std::string node = category.substr(4, category.find(' ') - 4);
    const std::string title = category.substr(0, category.find_last_not_of(' ') + 1);
    EXPECT_EQ(record, Record(Upper("Node" + node + " Tester"), date, title, {title + " first line", "second line"}));
    found.push_back(title);
  }
  std::vector<std::string> expected;
  for (int round = 1; round <= kRounds; ++round) {
    for (int node = 1; node <= kNodes; ++node) {
      for (int ad : {1, 3}) {
        expected.push_back("node" + std::to_string(node) + " round" + std::to_string(round) + " ad" +
                           std::to_string(ad));
      }
    }
  }
  // The order in the file depends on how the nodes happened to take turns, so both lists are
  // sorted. Five nodes with four rounds and two ads left in each make 40 titles; a lost ad, a
  // doubled one or a second ad still there breaks the equality.
  std::sort(found.begin(), found.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
  EXPECT_FALSE(fs::exists(base / "door.ERR")) << ReadFile(base / "door.ERR");
}

// The start's purge on the built door: with nothing expired brtr.dat is only read (the same
// file, bytes and modification time); with one ad expired, exactly that ad goes. The file is
// several runs of records long, so a purge that read it in runs is seen whole.
TEST(DoorE2e, AStartLeavesTheAdFileAloneUnlessAnAdHasExpiredAndThenRemovesJustThatOne) {
  constexpr int kAds = 5000;
  struct Case {
    const char* what;
    int expired;  // the expired ad's position from 0, or -1 for none
  };
  const Case cases[] = {{"nothing expired", -1}, {"one ad in the middle expired", 2345}, {"the last ad expired", kAds - 1}};
  const std::string today = Today();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DoorDir dir;
    std::string ads, kept;
    for (int i = 0; i < kAds; ++i) {
      const std::string n = std::to_string(i);
      const std::string record =
          Record("USER " + n, i == c.expired ? "01-01-1990" : today, "Category " + n, {"Line one of ad " + n});
      ads += record;
      // What must remain is built alongside the full file, in the same order, so the comparison
      // also notices ads that were moved or changed.
      if (i != c.expired) kept += record;
    }
    const fs::path ad_file = dir.Path("brtr.dat");
    WriteFile(ad_file, ads);
    // A modification time in the past, so a rewrite could not leave it as it was.
    const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, ad_file.c_str(), old_times, 0), 0);
    struct stat before {};
    ASSERT_EQ(::stat(ad_file.c_str(), &before), 0);

    PtyProcess door(dir.Options({"door.cfg"}, CallerLine::kPty));
    ToMenu(door);
    EXPECT_EQ(QuitToBbs(door), "");
    struct stat after {};
    ASSERT_EQ(::stat(ad_file.c_str(), &after), 0);
    const std::string left = ReadFile(ad_file);
    // Comparing inside EXPECT_TRUE keeps a failure short: EXPECT_EQ would print both files,
    // thousands of records each.
    EXPECT_TRUE(left == (c.expired < 0 ? ads : kept)) << left.size() << " bytes left of " << ads.size();
    // A file put in the old one's place has another inode, and one written over in place has a new
    // modification time, so either way of rewriting shows. The access time is left out, because
    // reading may change it.
    const bool untouched = after.st_ino == before.st_ino && after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                           after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
    EXPECT_EQ(untouched, c.expired < 0) << "inode and modification time left alone only when nothing expired";
    EXPECT_FALSE(fs::exists(dir.Path("brtrtemp.dat")));
    EXPECT_FALSE(fs::exists(dir.Path("door.ERR"))) << ReadFile(dir.Path("door.ERR"));
  }
}

TEST(DoorE2e, KilledWhilePurgingNeverLosesAnAd) {
  constexpr int kAds = 20000;
  constexpr int kKills = 30;
  TempDir dir;
  const fs::path ad_file = fs::path(dir.path()) / "brtr.dat";
  // No ad has expired, so whatever point a start is killed at, the right content is the same: the
  // file as it was written here.
  const std::string today = Today();
  std::string ads;
  ads.reserve(kAds * kRecordSize);
  for (int i = 1; i <= kAds; ++i) {
    const std::string n = std::to_string(i);
    ads += Record("USER " + n, today, "Category of ad " + n, {"Line one of ad " + n, "Line two"});
  }
  WriteFile(ad_file, ads);

  ProcessOptions options;
  options.argv = {BARTERAMA_BINARY, "LOCAL"};
  options.work_dir = dir.path();
  const auto at_title = [](PtyProcess& door) { return ScreenHas(door.Output(Stream::kSysop), "to continue <--"); };

  // A whole start, counting the changes in the directory until the title's pause: the kill
  // points below are spread over that span.
  int span = 0;
  {
    // The watch is set up before the door starts, so that the door's first changes in the
    // directory are counted too.
    DirectoryWatch watch(dir.path());
    PtyProcess door(options);
    while (!at_title(door)) {
      ASSERT_TRUE(door.WaitRound(PtyProcess::kGuard, watch.Fd())) << SysopRows(door);
      ASSERT_FALSE(door.Ended()) << SysopRows(door);
      span += watch.TakeEvents();
    }
    door.Kill();
    ASSERT_TRUE(ReadFile(ad_file) == ads);
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "brtrtemp.dat"));
  }

  for (int kill = 0; kill < kKills; ++kill) {
    // The multiplication comes first, as kill / 29 alone would be 0 until the last turn. With a
    // span of 10, turn 0 kills after 0 changes, turn 15 after 15 * 10 / 29 = 5 and turn 29 after
    // 10.
    const int after_events = kill * span / (kKills - 1);
    SCOPED_TRACE("killed after " + std::to_string(after_events) + " of " + std::to_string(span) + " changes");
    DirectoryWatch watch(dir.path());
    PtyProcess door(options);
    int events = 0;
    // The number of changes may differ a little from the measured run, so reaching the title ends
    // the wait too. Without that, a start with fewer changes would sit at its pause until the
    // guard ran out.
    while (events < after_events && !at_title(door) && !door.Ended()) {
      ASSERT_TRUE(door.WaitRound(PtyProcess::kGuard, watch.Fd())) << SysopRows(door);
      events += watch.TakeEvents();
    }
    // The kill must hit a living door. One that had ended by itself would leave the file intact
    // for another reason, and the turn would prove nothing.
    ASSERT_FALSE(door.Ended()) << "the door ended by itself:\n" << SysopRows(door);
    door.Kill();

    ASSERT_TRUE(fs::exists(ad_file));
    // The directory is not cleaned between turns, so the next start also has to cope with whatever
    // the killed one left lying there.
    const std::string left = ReadFile(ad_file);
    ASSERT_EQ(left.size(), ads.size());
    ASSERT_TRUE(left == ads) << "the ads changed";
  }
}

}  // namespace
}  // namespace brtr::test
