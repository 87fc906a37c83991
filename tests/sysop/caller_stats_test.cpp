// Tests of the caller statistics the sysop's key shows.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/sysop_keys.h"

namespace brtr::test {
namespace {

// Each line ends in a line feed too, so that none is written over the one before it.
const std::string kPleaseWait = " \r\n \r\nPlease wait while the sysop performs a needed task.\r\n \r\n";
// The bell belongs to the line, so searching for kPleaseWait + kResumed also proves that nothing
// was sent between the two.
const std::string kResumed = "\aSysop has finished.  The The Barterama Door will now resume.\r\n";

// Lines are numbered from 1 to 30 and those not named stay empty; `at` throws for a number outside
// that range.
std::string WildcatText(const std::vector<std::pair<int, std::string>>& lines) {
  std::vector<std::string> all(30);
  for (const auto& [n, text] : lines) all.at(n - 1) = text;
  return CrLfLines(all);
}

// A 128-byte record drop file for a remote caller on COM1 with colour.
std::string RecordDrop(const std::string& name) {
  // Fields sit at fixed offsets from 0, so each replacement must be as long as what it replaces.
  std::string r(128, ' ');
  r[11] = 'Y';
  r.replace(13, 5, "2400 ");
  // Padding and then cutting makes the name exactly 25 characters: "Max Power" gets 16 blanks. The
  // first test expects those blanks in its `user`.
  r.replace(84, 25, (name + std::string(25, ' ')).substr(0, 25));
  // The byte holds the number 45 itself, not the digits '4' and '5'.
  r[109] = 45;
  r[110] = 0;
  r[125] = '1';
  return r;
}

// The local screen while the statistics screen waits for the sysop's key.
struct StatsSeen {
  Screen screen;
  std::string sent;  // what the caller had received by then, after the prompt
};

// Runs a whole visit: F2 at 5, a snapshot and the key that ends the wait at 6, "bye" at 7.
// Everything is scheduled before Run, which returns only when the visit is over.
StatsSeen ShowStats(Visit& v, const std::string& argument) {
  StatsSeen seen;
  std::vector<std::string> answers;
  v.host.After(5, [&] { v.host.SysopSends(kF2); });
  v.host.After(6, [&] {
    // A copy, because the text window is rewritten once the door resumes.
    seen.screen = v.screen();
    seen.sent = v.Received();
    v.host.SysopTypes("k");
  });
  v.host.After(7, [&] {
    // With no caller on the line, the answer has to come from the sysop's own keyboard.
    if (v.caller().open) {
      v.caller().Type("bye\r");
    } else {
      v.host.SysopTypes("bye\r");
    }
  });
  EXPECT_EQ(v.Run(argument, Prompting(answers)), VisitEnd::kHandedBack);
  // A lone "bye" shows that neither F2 nor the "k" leaked into the prompt's answer.
  EXPECT_EQ(answers, std::vector<std::string>{"bye"});
  return seen;
}

std::string Trim(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string Trimmed(const Screen& s, int row) { return Trim(s.RowText(row)); }

TEST(CallerStats, ShowTheSysopWhatTheDropFileGaveWhileTheCallerWaits) {
  struct Case {
    std::string name;
    std::string type;
    std::string drop;
    std::string user, graphics, speed, port;
  };
  // The expected values are not always a copy of the drop file's text: no WILDCAT line here says
  // 9600, and the DOOR32.SYS port "2 5" is the comm type and the handle. The 128-byte record
  // yields neither graphics nor port, so those labels stand alone.
  const Case cases[] = {
      {"DOOR.SYS", "DOOR.SYS", RemoteDoorSys("John Smith", "45", "GR"), "John Smith", "GR", "2400", "COM1:"},
      {"WILDCAT in lower case", "wildcat",
       WildcatText({{1, "JANE DOE"}, {2, "3"}, {5, "30"}, {6, "COLOR"}, {27, "8"}, {29, "COM2"}}), "JANE DOE",
       "COLOR", "9600", "COM2"},
      {"the 128-byte record", "PCBOARD", RecordDrop("Max Power"), "Max Power                ", "", "2400", ""},
      {"DOOR32.SYS in lower case", "door32.sys", Door32Sys{.emulation = "4"}.Text(), "Tom Door", "4", "38400",
       "2 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Visit v;
    v.WriteFile("door.cfg", ConfigText("Test BBS", "drop", c.type));
    v.WriteFile("drop", c.drop);
    const StatsSeen seen = ShowStats(v, "door.cfg");
    const Screen& s = seen.screen;
    EXPECT_EQ(Trimmed(s, 1), "");
    EXPECT_EQ(Trimmed(s, 2), "Displaying user statistics for " + Trim(c.user));
    EXPECT_EQ(Trimmed(s, 3), "");
    // The expected text is trimmed as well, since with empty graphics it would end in the label's
    // blank, which Trimmed removes from the row.
    EXPECT_EQ(Trimmed(s, 4), Trim("Graphics Status: " + c.graphics));
    EXPECT_EQ(Trimmed(s, 5), "Baud Rate:" + c.speed);
    EXPECT_EQ(Trimmed(s, 6), Trim("COM Port: " + c.port));
    EXPECT_EQ(Trimmed(s, 7), "");
    EXPECT_EQ(Trimmed(s, 8), "[Press any Key to Continue]");
    for (int row = 9; row <= 23; ++row) EXPECT_EQ(Trimmed(s, row), "") << row;
    // The columns pick out the colour changes: "Displaying user statistics for " is 31 characters
    // long, so the name starts at 32, and "Baud Rate:" is 10, so the speed starts at 11.
    EXPECT_EQ(s.At(2, 1).attr, Attr(11, 0));
    EXPECT_EQ(s.At(2, 32).attr, Attr(12, 0));
    EXPECT_EQ(s.At(4, 1).attr, Attr(11, 0));
    EXPECT_EQ(s.At(5, 11).attr, Attr(15, 0));
    EXPECT_EQ(s.At(8, 1).attr, Attr(12, 0));
    EXPECT_EQ(s.Row(), 8);
    // The 27 characters of the key prompt leave the cursor in column 28.
    EXPECT_EQ(s.Col(), 28);
    EXPECT_TRUE(s.RowText(24).starts_with(" " + c.user.substr(0, 5))) << "the status rows stay";
    // The caller only hears that the sysop is busy, and then that the door goes on.
    EXPECT_TRUE(seen.sent.ends_with(kPleaseWait)) << seen.sent;
    EXPECT_NE(v.Received().find(kPleaseWait + kResumed), std::string::npos);
    // Afterwards the text window holds only the resume line.
    EXPECT_EQ(v.Row(1), "The Barterama Door has sucessfully resumed.");
    EXPECT_EQ(v.screen().At(1, 1).attr, Attr(12, 0));
  }
}

// Covers both ways to the refusal: a LOCAL start, and a BBS named DOS, where the caller's line is
// open and the function is still refused.
TEST(CallerStats, AVisitWithoutACallerGetsTheRefusal) {
  struct Case {
    std::string name;
    std::string argument;
    bool remote;
  };
  const Case cases[] = {{"started with LOCAL", "LOCAL", false}, {"a BBS named DOS", "door.cfg", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Visit v;
    v.SetUpRemote(RemoteDoorSys(), "DOS");
    const StatsSeen seen = ShowStats(v, c.argument);
    const Screen& s = seen.screen;
    // Below the prompt's row: an empty line, the refusal, then the cursor on an empty line.
    EXPECT_EQ(Trimmed(s, 2), "Sorry -- You can only use this function with a remote user.");
    EXPECT_EQ(Trimmed(s, 3), "Press any key to continue.");
    EXPECT_EQ(s.Row(), 5);
    // Columns 1, 7 and 10 of row 2 are the starts of "Sorry", "--" and "You". On row 3 column 10
    // is the blank after "any", which already has the next colour.
    EXPECT_EQ(s.At(2, 1).attr, Attr(14, 0));
    EXPECT_EQ(s.At(2, 7).attr, Attr(15, 0));
    EXPECT_EQ(s.At(2, 10).attr, Attr(9, 0));
    EXPECT_EQ(s.At(3, 1).attr, Attr(12, 0));
    EXPECT_EQ(s.At(3, 7).attr, Attr(6, 0));
    EXPECT_EQ(s.At(3, 10).attr, Attr(12, 0));
    EXPECT_EQ(s.Color(), Attr(11, 0));
    EXPECT_EQ(v.caller().open, c.remote);
    EXPECT_EQ(v.Received().find("Please wait"), std::string::npos) << "nothing is sent";
  }
}

// The speed reads "Local" whatever the drop file says: the DOOR32.SYS case keeps its default speed
// of 38400.
TEST(CallerStats, ALocalVisitFromADropFileShowsThemAndSendsNothing) {
  struct Case {
    std::string type, drop, graphics, port;
  };
  const Case cases[] = {
      {"DOOR.SYS", DoorSysText({{1, "COM0:"}, {10, "Sysop Sam"}, {19, "60"}, {20, "GR"}}), "GR", "COM0:"},
      {"DOOR32.SYS", Door32Sys{.type = "0", .handle = "0", .real_name = "Sysop Sam", .emulation = "2"}.Text(), "2",
       "0 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Visit v;
    v.WriteFile("door.cfg", ConfigText("Test BBS", "drop", c.type));
    v.WriteFile("drop", c.drop);
    const StatsSeen seen = ShowStats(v, "door.cfg");
    EXPECT_EQ(Trimmed(seen.screen, 2), "Displaying user statistics for Sysop Sam");
    EXPECT_EQ(Trimmed(seen.screen, 4), "Graphics Status: " + c.graphics);
    EXPECT_EQ(Trimmed(seen.screen, 5), "Baud Rate:Local");
    EXPECT_EQ(Trimmed(seen.screen, 6), "COM Port: " + c.port);
    EXPECT_FALSE(v.caller().open);
  }
}

// F7 arrives while the statistics wait for a key. It must stay pending until "k" ends that wait,
// and only then open the chat.
TEST(CallerStats, AHotKeyPressedWhileItWaitsNeitherEndsTheWaitNorWakesItAndRunsAfterIt) {
  PromptVisit p;
  int waits_at_f7 = 0;
  p.v.host.After(5, [&] { p.v.host.SysopSends(kF2); });
  p.v.host.After(6, [&] {
    p.v.host.SysopSends(kF7);
    // Taken as F7 arrives: the wait that follows may raise the count by one, while a wait woken
    // and begun again would raise it further.
    waits_at_f7 = p.v.host.keyboard_only_waits;
  });
  p.v.host.After(200, [&] {
    // Minutes with F7 pending: the statistics wait kept waiting, in one wait.
    EXPECT_EQ(p.v.host.keyboard_only_waits, waits_at_f7 + 1);
    EXPECT_EQ(p.v.Received().find("[Now in Chat Mode]"), std::string::npos);
    p.v.host.SysopTypes("k");
  });
  // The caller's Esc leaves the chat, so that the "bye" after it answers the prompt and ends the
  // visit.
  p.v.host.After(201, [&] { p.v.caller().Type("\x1b"); });
  p.v.host.After(202, [&] { p.v.caller().Type("bye\r"); });
  EXPECT_EQ(p.Run(), VisitEnd::kHandedBack);
  const std::string got = p.AfterPrompt();
  // If the chat text were missing, find would give npos and this comparison would still pass, so
  // the next check is needed too.
  EXPECT_LT(got.find(kResumed), got.find("[Now in Chat Mode]"));
  EXPECT_NE(got.find("[Now in Chat Mode]"), std::string::npos);
}

}  // namespace
}  // namespace brtr::test
