// Tests of the title screen and the main menu with its choices, in whole visits.
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ads/ads.h"
#include "screen/cp437.h"
#include "support/ads_records.h"
#include "support/caller_screen.h"
#include "support/visit.h"

namespace brtr::test {
namespace {

// Held as a std::string so that it can lead a concatenation with literals and give its size() in
// the expectations below.
const std::string kClear = kClearScreen;

// The colour codes a caller gets, or none for a caller without ANSI.
struct Codes {
  std::string clear, green, yellow, red, cyan, white;
};
const Codes kAnsi{kClear, G, Y, R, C, W};
// With every code empty, MenuBytes(kPlain) yields the same text as for ANSI without any sequence,
// the clear included, so it starts directly with the five line breaks.
const Codes kPlain{};

// What the caller receives for one showing of the menu, up to the wait for the answer.
std::string MenuBytes(const Codes& c) {
  // The box is 33 columns wide and starts after 23 blanks, so it fills columns 24 to 56. Every row
  // built below has to come to 33 characters: the top is 3 for the corner and two strokes, 24 for
  // the name and 6 for the rest.
  const std::string margin(23, ' ');
  std::string m = c.clear + "\r\n\r\n\r\n\r\n\r\n";
  m += c.green + margin + "\xDA\xC4\xC4" + c.yellow + " The Barterama Ver. 1.52" + c.green +
       " \xC4\xC4\xC4\xC4\xBF\r\n";
  // Builds one choice row: one border, six columns with the bracketed letter, then text and
  // closing. The two must add up to 27 columns, either 25 of text with a blank before the border
  // or 26 with the border alone. Both look alike on the screen, but the green code falls on a
  // different side of the last blank, so the bytes differ and the split must stay as it is.
  const auto choice = [&](const std::string& letter, const std::string& letter_code, const std::string& text,
                          const std::string& closing) {
    m += c.green + margin + "\xB3" + c.red + "  [" + letter_code + letter + c.red + "]" + c.cyan + text + c.green +
         closing + "\r\n";
  };
  choice("A", c.white, "dd an ad to the Listing  ", " \xB3");
  choice("V", c.yellow, "iew the Current Listings ", " \xB3");
  choice("R", c.white, "emove an Ad               ", "\xB3");
  choice("Q", c.yellow, "uit back to BBS          ", " \xB3");
  choice("I", c.white, "nstructions               ", "\xB3");
  // Two line breaks leave one empty row under the box. Counted from the five leading breaks, the
  // top edge is row 6, the choices rows 7 to 11, the bottom edge row 12 and the prompt row 14.
  m += c.green + margin + "\xC0" + std::string(31, '\xC4') + "\xD9\r\n\r\n";
  // No line break follows, because the answer is echoed on the same line. The closing white code
  // is what colours that echo.
  m += c.green + "Enter Choice >>>" + c.white;
  return m;
}

// A local screen row in UTF-8, trailing blanks dropped.
std::string Utf8Row(const Screen& s, int row) {
  std::string text;
  for (int col = 1; col <= kScreenCols; ++col) text += Cp437ToUtf8(s.At(row, col).ch);
  // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text is
  // erased and the row compares equal to "".
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The colours of a row's drawn cells as letters (g r y c w, ? for any other), blanks as
// blanks, trailing blanks dropped.
std::string ColorRow(const Screen& s, int row) {
  std::string map;
  for (int col = 1; col <= kScreenCols; ++col) {
    const Cell& cell = s.At(row, col);
    // The colour of a blank is left out because it cannot be seen; tests that care about it read
    // the cell's attr themselves.
    if (cell.ch == ' ') {
      map += ' ';
      continue;
    }
    switch (cell.attr) {
      case Attr(10, 0): map += 'g'; break;
      case Attr(11, 0): map += 'c'; break;
      case Attr(12, 0): map += 'r'; break;
      case Attr(14, 0): map += 'y'; break;
      case Attr(15, 0): map += 'w'; break;
      // An attribute outside the five gives a letter that no expected map contains, so a wrong
      // colour fails the comparison instead of passing unnoticed.
      default: map += '?';
    }
  }
  map.erase(map.find_last_not_of(' ') + 1);
  return map;
}

// Where the ANSI control sequence that starts at `at` ends: its final byte.
std::size_t SequenceEnd(const std::string& bytes, std::size_t at) {
  // Skips the escape and the '[' after it. The '[' is 0x5b, itself within the range of final
  // bytes, so a search starting on it would stop too early. For ESC[1;33m at 0 the scan starts at
  // 2 and stops on the 'm' at 6.
  std::size_t end = at + 2;
  while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7e)) ++end;
  // For a sequence cut off by the end of the bytes this is no valid index, so check it before
  // reading there.
  return end;
}

// Every drawn cell of rows first..last equal on both sides, glyph and colour.
void ExpectSamePicture(const Screen& local, const std::string& received, int first, int last) {
  // Replays the received bytes into a screen of its own, so the comparison is about what the
  // caller sees and not about which codes drew it.
  const CallerScreen remote(received);
  for (int row = first; row <= last; ++row) {
    for (int col = 1; col <= kScreenCols; ++col) {
      const Cell& mine = local.At(row, col);
      const Cell& theirs = remote.At(row, col);
      // ASSERT leaves at the first differing cell, since one shifted character would otherwise
      // fail for much of the picture. It leaves only this helper; the calling test goes on.
      ASSERT_EQ(mine.ch, theirs.ch) << "row " << row << " col " << col;
      if (mine.ch != ' ') {
        ASSERT_EQ(mine.attr, theirs.attr) << "row " << row << " col " << col;
      }
    }
  }
}

// Returns when the visit is over, so typed input and host.After steps have to be queued before the
// call. The Ads object lives only inside the callback, where the Door it needs is at hand.
VisitEnd RunAds(Visit& v, const std::string& argument) {
  return v.Run(argument, [](Door& d) {
    Ads ads(d);
    ads.Run();
  });
}

TEST(MainMenu, OneShowingDrawsTheBoxOnBothScreens) {
  struct Case {
    std::string graphics;
    const Codes& codes;
  };
  // The graphics field decides only what the caller receives. The local screen is held to the same
  // rows and colours in both cases.
  const Case cases[] = {{"GR", kAnsi}, {"NG", kPlain}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.graphics);
    Visit v;
    v.SetUpRemote(RemoteDoorSys("John Smith", "45", c.graphics));
    // Two steps are queued: this one answers the title's pause, and the next finds the menu drawn
    // and waiting for its answer.
    v.host.After(0, [&] { v.caller().Type("\r"); });
    Screen menu;
    std::string received;
    v.host.After(0, [&] {
      // Copies are taken before Q is typed, because quitting clears the screen and sends more
      // bytes.
      menu = v.screen();
      received = v.Received();
      v.caller().Type("Q\r");
    });
    EXPECT_EQ(RunAds(v, "door.cfg"), VisitEnd::kHandedBack);

    const std::string expected = MenuBytes(c.codes);
    // Guards the subtraction below: with fewer bytes received the unsigned difference would wrap
    // and substr would throw. Only the tail is compared, as the title screen comes first.
    ASSERT_GE(received.size(), expected.size());
    EXPECT_EQ(received.substr(received.size() - expected.size()), expected);

    // Entry 0 is screen row 1, hence the row - 1 in the loop; the five empty entries are the blank
    // rows above the box.
    const std::vector<std::string> rows = {
        "", "", "", "", "",
        "                       ┌── The Barterama Ver. 1.52 ────┐",
        "                       │  [A]dd an ad to the Listing   │",
        "                       │  [V]iew the Current Listings  │",
        "                       │  [R]emove an Ad               │",
        "                       │  [Q]uit back to BBS           │",
        "                       │  [I]nstructions               │",
        "                       └───────────────────────────────┘",
        "",
        "Enter Choice >>>",
    };
    // Letter for letter under the rows above: in "rwrcc" the brackets are red, the A white and the
    // "dd" cyan.
    const std::vector<std::string> colors = {
        "", "", "", "", "",
        "                       ggg yyy yyyyyyyyy yyyy yyyy ggggg",
        "                       g  rwrcc cc cc cc ccc ccccccc   g",
        "                       g  ryrccc ccc ccccccc cccccccc  g",
        "                       g  rwrccccc cc cc               g",
        "                       g  ryrccc cccc cc ccc           g",
        "                       g  rwrccccccccccc               g",
        "                       ggggggggggggggggggggggggggggggggg",
        "",
        "ggggg gggggg ggg",
    };
    for (int row = 1; row <= 14; ++row) {
      SCOPED_TRACE(row);
      EXPECT_EQ(Utf8Row(menu, row), rows[row - 1]);
      EXPECT_EQ(ColorRow(menu, row), colors[row - 1]);
    }
    // Column 56 is 23 blanks plus the 33 columns of the box, so a row that came out too short or
    // too long would miss its green border here.
    for (int row = 6; row <= 12; ++row) EXPECT_EQ(menu.At(row, 56).attr, Attr(10, 0)) << "56 columns wide";
    EXPECT_EQ(menu.Row(), 14);
    EXPECT_EQ(menu.Col(), 17) << "the answer is typed right after the prompt";
    EXPECT_EQ(menu.Color(), Attr(15, 0)) << "and echoes in white";
  }
}

// Each case queues the whole visit ahead, then searches the output forward from one find to the
// next, which proves the order: menu, activity, menu.
TEST(MainMenu, EveryChoiceLetterInEitherCaseRunsItsActivityAndTheMenuComesBack) {
  struct Case {
    std::string answer;
    std::string shows;      // what the chosen activity shows first
    std::string then_type;  // what takes the caller back from it to the menu
  };
  // The prompts are matched with their colour codes, so a find cannot hit the same words in
  // another colour.
  const std::string category_prompt = R + "Category: " + W;
  const std::string browse_question = R + "Do you wish to view the categories of the ads? (Y/n)" + W;
  const std::string own_ads = G + "These are the following ads you have posted: ";
  const std::string instructions = Y + "                        << The Barterama Version 1.52 >>";
  const Case cases[] = {
      {"a", category_prompt, "\r-DONE\r"}, {"A", category_prompt, "\r-DONE\r"},
      {"v", browse_question, "n\r\rq\r"},  {"V", browse_question, "n\r\rq\r"},
      {"r", own_ads, "\r\r"},              {"R", own_ads, "\r\r"},
      {"i", instructions, "\r"},           {"I", instructions, "\r"},
  };
  // The ad is under another name than the JOHN SMITH whom postings are saved for in these tests,
  // so the remove activity has no ad of the caller's to offer.
  const std::vector<AdRecord> ads = {MakeAd("ANN OTHER", kFakeToday, "Bicycle", {"Red, three gears"})};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Visit v;
    v.SetUpRemote();
    WriteAds(v, ads);
    // The first Enter passes the title's pause. then_type must be used up exactly by the activity:
    // an answer left over would reach the menu and draw it a third time, and one too few would
    // swallow the Q.
    v.caller().Type("\r" + c.answer + "\r" + c.then_type + "Q\r");
    EXPECT_EQ(RunAds(v, "door.cfg"), VisitEnd::kHandedBack);

    const std::string& got = v.Received();
    const std::string menu = MenuBytes(kAnsi);
    const auto first = got.find(menu + c.answer + "\r\n");
    ASSERT_NE(first, std::string::npos);
    const auto shown = got.find(c.shows, first);
    ASSERT_NE(shown, std::string::npos) << "the activity ran";
    const auto again = got.find(menu, shown);
    ASSERT_NE(again, std::string::npos) << "the whole menu is drawn again";
    // With an ad on file a second clear comes before the hand-back; the quit test below, which
    // writes no ads, expects only one.
    EXPECT_EQ(got.substr(again), menu + "Q\r\n" + kClear + "\r\n\r\n" + kClear + kHandBack);
    EXPECT_EQ(CountOf(got, menu), 2);
    EXPECT_EQ(ReadAds(v), ads) << "no activity changed the ads";
  }
}

TEST(MainMenu, QuitInEitherCaseWritesTheBulletinsAndHandsBack) {
  // The list holds plain char pointers; the loop variable turns each into a std::string, which the
  // concatenations need.
  for (const std::string answer : {"q", "Q"}) {
    SCOPED_TRACE(answer);
    Visit v;
    v.SetUpRemote();
    v.caller().Type("\r" + answer + "\r");
    EXPECT_EQ(RunAds(v, "door.cfg"), VisitEnd::kHandedBack);
    const std::string& got = v.Received();
    const std::string tail = MenuBytes(kAnsi) + answer + "\r\n" + kClear + "\r\n\r\n" + kHandBack;
    ASSERT_GE(got.size(), tail.size());
    EXPECT_EQ(got.substr(got.size() - tail.size()), tail);
    // No ads were written, so the bulletins are expected even for an empty list. Only their
    // existence is checked here, not their contents.
    EXPECT_TRUE(v.FileExists("bull.txt"));
    EXPECT_TRUE(v.FileExists("bull.ans"));
  }
}

TEST(MainMenu, AnythingButAOneLetterChoiceOnlyDrawsTheMenuAgain) {
  Visit v;
  v.SetUpRemote();
  // One ad of the caller's own, so that any activity entered by mistake would show something.
  WriteAds(v, {MakeAd("JOHN SMITH", kFakeToday, "Bicycle")});
  // After the Enter for the title come five answers: a word that starts with a valid letter, a
  // letter after a blank, an empty line, an unknown letter and Q. The first four each bring the
  // menu back, so it is shown five times; " a" also shows that a leading blank is not trimmed
  // away.
  v.caller().Type("\rADD\r a\r\rx\rQ\r");
  EXPECT_EQ(RunAds(v, "door.cfg"), VisitEnd::kHandedBack);
  const std::string menu = MenuBytes(kAnsi);
  const std::string expected = menu + "ADD\r\n" + menu + " a\r\n" + menu + "\r\n" + menu + "x\r\n" + menu + "Q\r\n" +
                               kClear + "\r\n\r\n" + kClear + kHandBack;
  const std::string& got = v.Received();
  ASSERT_GE(got.size(), expected.size());
  EXPECT_EQ(got.substr(got.size() - expected.size()), expected);
  EXPECT_EQ(CountOf(got, menu), 5);
}

TEST(MainMenu, AStackedLineChoosesPostingAndAnswersItsPrompts) {
  Visit v;
  v.SetUpRemote();
  // The semicolons split one typed line into the answers to successive prompts: the choice, the
  // category, one line of text, the end of the text and the confirmation. The Q is a line of its
  // own for the menu that follows.
  v.caller().Type("\rA;Bike for sale;A red bike;-DONE;Y\rQ\r");
  EXPECT_EQ(RunAds(v, "door.cfg"), VisitEnd::kHandedBack);
  EXPECT_NE(v.Received().find(MenuBytes(kAnsi) + "A;Bike for sale;A red bike;-DONE;Y\r\n" + kClear),
            std::string::npos)
      << "the letter alone chooses";
  // The stacked answer appears after its prompt as if it had been typed there.
  EXPECT_NE(v.Received().find(R + "Category: " + W + "Bike for sale\r\n"), std::string::npos);
  const std::vector<AdRecord> saved = ReadAds(v);
  // Has to stop the test on an empty list, since saved[0] is read next.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0], MakeAd("JOHN SMITH", kFakeToday, "Bike for sale", {"A red bike"}));
}

// The title screen as drawn, glyphs first and then their colours.
const std::vector<std::string> kTitleRows = {
    "     ──────────────────────────────────────────────────────────────────────",
    "      ╔╦╗┬ ┬┌─┐  ╔╗ ┌─┐┬─┐┌┬┐┌─┐┬─┐┌─┐┌┬┐┌─┐  ╔╦╗┌─┐┌─┐┬─┐",
    "       ║ ├─┤├┤   ╠╩╗├─┤├┬┘ │ ├┤ ├┬┘├─┤│││├─┤   ║║│ ││ │├┬┘ Version 1.52 ───",
    "       ╩ ┴ ┴└─┘  ╚═╝┴ ┴┴└─ ┴ └─┘┴└─┴ ┴┴ ┴┴ ┴  ═╩╝└─┘└─┘┴└─",
    "     ──────────────────────────────────────────────────────────────────────",
    "",
    "                              ┌────────»────────┐",
    "                              │                 │",
    "                         ╔════╧════╗       ╔════╧════╗",
    "                         ║░░░░░░░░░║       ║▓▓▓▓▓▓▓▓▓║",
    "                         ║░░░░░░░░░╟───────╢▓▓▓▓▓▓▓▓▓║",
    "                         ║░░░░░░░░░║       ║▓▓▓▓▓▓▓▓▓║",
    "                         ╚════╤════╝       ╚════╤════╝",
    "                              │                 │",
    "                              └────────«────────┘",
    "",
    "                       --> Press [ENTER] to continue <--",
};
// Parallel to kTitleRows, entry for entry and column for column, so a change to a drawn row needs
// the same change here. Shaded cells count as drawn and get a letter too.
const std::vector<std::string> kTitleColors = {
    "     wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww",
    "      yyyw wwww  yy wwwwwwwwwwwwwwwwwwwwwwww  yyywwwwwwwww",
    "       y wwwww   yyywwwwww w ww wwwwwwwwwwww   yyw ww wwww rrrrrrr rrrr www",
    "       y w wwww  yyyw wwww w wwwwwww ww ww w  yyywwwwwwwww",
    "     wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww",
    "",
    "                              wwwwwwwwwwwwwwwwwww",
    "                              w                 w",
    "                         yyyyywyyyyy       yyyyywyyyyy",
    "                         yyyyyyyyyyy       yyyyyyyyyyy",
    "                         yyyyyyyyyyywwwwwwwyyyyyyyyyyy",
    "                         yyyyyyyyyyy       yyyyyyyyyyy",
    "                         yyyyywyyyyy       yyyyywyyyyy",
    "                              w                 w",
    "                              wwwwwwwwwwwwwwwwwww",
    "",
    "                       yyy yyyyy wrrrrrw yy yyyyyyyy yyy",
};

TEST(TitleScreen, DrawsTheBannerAndTheEmblemAlikeOnBothScreensThenPauses) {
  Visit v;
  v.SetUpRemote();
  Screen title;
  std::string received;
  // One step does for the whole visit, but the screen and the bytes must be copied before the
  // typing lets the program go on to the menu.
  v.host.After(0, [&] {
    title = v.screen();
    received = v.Received();
    v.caller().Type("\rQ\r");
  });
  EXPECT_EQ(RunAds(v, "door.cfg"), VisitEnd::kHandedBack);

  for (int row = 1; row <= 17; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(Utf8Row(title, row), kTitleRows[row - 1]);
    EXPECT_EQ(ColorRow(title, row), kTitleColors[row - 1]);
  }
  // The rules: five blanks, then 70 rules in white.
  for (const int row : {1, 5}) EXPECT_EQ(title.RowText(row), std::string(5, ' ') + std::string(70, '\xC4') + "     ");
  // The initials in yellow double strokes, the other letters in white single strokes.
  const std::string doubles = "\xC9\xCB\xBB\xBA\xCA\xCC\xC8\xCD\xBC";
  // Stops at column 58, because from column 59 on row 3 carries the version text, which has
  // colours of its own and is checked separately.
  for (int row = 2; row <= 4; ++row) {
    for (int col = 1; col <= 58; ++col) {
      const Cell& cell = title.At(row, col);
      if (cell.ch == ' ') continue;
      // The cast gives the glyph the same char form as the escapes in the string, whose codes lie
      // above 0x7f and may be negative as char.
      const bool is_double = doubles.find(static_cast<char>(cell.ch)) != std::string::npos;
      EXPECT_EQ(cell.attr, is_double ? Attr(14, 0) : Attr(15, 0)) << "row " << row << " col " << col;
    }
  }
  EXPECT_EQ(title.RowText(3).substr(58, 17), " Version 1.52 \xC4\xC4\xC4");
  // Columns 60 to 71 hold "Version 1.52". Column 59 is the blank before it, whose colour ColorRow
  // would not show, so it is read from the cell directly.
  for (int col = 59; col <= 71; ++col) EXPECT_EQ(title.At(3, col).attr, Attr(12, 0)) << col;
  EXPECT_EQ(title.RowText(7).find_first_not_of(' '), 30u) << "the emblem begins in column 31";

  // The caller gets the same picture: sixteen lines, none wider than the screen, then the pause.
  EXPECT_EQ(received.substr(0, kClear.size() + W.size()), kClear + W);
  ExpectSamePicture(title, received, 1, 17);
  const auto pause = received.find(Y + "                       --> Press ");
  ASSERT_NE(pause, std::string::npos);
  // Sixteen breaks from row 1 put the pause on row 17, the last row compared above.
  EXPECT_EQ(CountOf(received.substr(0, pause), "\r\n"), 16);
  // The empty line after the pause is sent only once it has been answered, so finding none shows
  // that the bytes were taken while the program was still waiting.
  EXPECT_EQ(received.find("\r\n\r\n", pause), std::string::npos) << "waiting at the pause";
  std::string line;
  // Measures each line as the caller sees it: control sequences take no column and are skipped,
  // and either line break character starts the count again.
  for (std::size_t i = 0; i < pause; ++i) {
    if (received[i] == '\x1b') {
      // Lands on the final byte of the sequence; the loop's own ++i then steps past it.
      i = SequenceEnd(received, i);
    } else if (received[i] == '\r' || received[i] == '\n') {
      line.clear();
    } else {
      line += received[i];
      EXPECT_LE(line.size(), 80u);
    }
  }
}

TEST(TitleScreen, AfterItsPauseTheMenuComesAndActivitiesNeverBringTheTitleBack) {
  Visit v;
  v.SetUpRemote();
  // The title's Enter, then i with an Enter to leave the instructions, then v, which needs no
  // further answer here as no ads were written, then Q. That makes three menus: the first, and one
  // after each activity.
  v.caller().Type("\ri\r\rv\rQ\r");
  EXPECT_EQ(RunAds(v, "door.cfg"), VisitEnd::kHandedBack);
  const std::string& got = v.Received();
  // The leading white code, the five blanks and the 70 strokes set the title's rule apart from the
  // menu's bottom edge, which is green and has only 31. A title drawn twice would count four.
  const std::string rule = W + "     " + std::string(70, '\xC4') + "\r\n";
  EXPECT_EQ(CountOf(got, rule), 2) << "the title's two rules, once";
  const std::string menu = MenuBytes(kAnsi);
  EXPECT_NE(got.find(Y + " to continue <--\r\n\r\n" + menu), std::string::npos) << "the menu follows the title's pause";
  EXPECT_EQ(CountOf(got, menu), 3);
}

// A client without a terminal (ssh -T) sends Enter as a lone line feed.
TEST(TitleScreen, ALoneLineFeedAnswersThePauseAndTheMenuPrompt) {
  Visit v;
  v.SetUpRemote();
  v.caller().Type("\nQ\n");
  EXPECT_EQ(RunAds(v, "door.cfg"), VisitEnd::kHandedBack);
  // Exactly one menu shows that each line feed counted as one Enter; an extra empty answer would
  // have drawn the menu again.
  EXPECT_EQ(CountOf(v.Received(), MenuBytes(kAnsi)), 1);
  EXPECT_TRUE(v.Received().ends_with(kHandBack));
}

TEST(TitleScreen, ALocalVisitShowsItAndTheMenuOnTheSysopsScreen) {
  Visit v;
  std::vector<std::string> seen;
  // A local visit has no caller to type, so the answers come from the sysop's keyboard. Row 7 is
  // the emblem's top edge on the title and a choice on the menu, so the row tells which screen is
  // up.
  v.host.After(0, [&] {
    seen.push_back(Utf8Row(v.screen(), 7));
    v.host.SysopTypes("\r");
  });
  v.host.After(0, [&] {
    seen.push_back(Utf8Row(v.screen(), 6));
    v.host.SysopTypes("q\r");
  });
  EXPECT_EQ(RunAds(v, "LOCAL"), VisitEnd::kHandedBack);
  // Comparing the whole list also checks that both steps ran, and in this order.
  EXPECT_EQ(seen,
            (std::vector<std::string>{kTitleRows[6], "                       ┌── The Barterama Ver. 1.52 ────┐"}));
  // Nothing may go out to a caller in a local visit, not even a clear or a colour code.
  EXPECT_EQ(v.Received(), "");
}

}  // namespace
}  // namespace brtr::test
