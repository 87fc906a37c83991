// Tests of browsing: the category list a page at a time and each ad's view, in whole visits.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ads/ads.h"
#include "support/ads_records.h"
#include "support/visit.h"
#include "terminal/text.h"

namespace brtr::test {
namespace {

const std::string kClear = kClearScreen;

// These constants are in the form Transcript gives: colour codes gone and trailing blanks cut. A
// typed answer is echoed onto the same line, here directly after the closing bracket, so the
// expected first line is kQuestion with the answer joined on.
const std::string kQuestion = "<CLS>Do you wish to view the categories of the ads? (Y/n)";
// Unlike the first question, this prompt has a blank between the colon and the answer. An empty
// answer leaves that blank at the end of the line, where Transcript cuts it, so the line then
// equals this constant exactly.
const std::string kNumberPrompt = "<CLS>Enter Ad to View or Return for First:";
const std::string kMore = "       --> Press [ENTER] to Continue or <Q> to quit <--";
const std::string kPause = "                       --> Press [ENTER] to continue <--";
const std::string kNavigation =
    " --> <P>revious Ad, <N>ext Ad, <V>iew Categories, <Q>uit to Barterama Menu <--";

// The caller's lines without colour codes or trailing blanks; a cleared screen reads <CLS>.
std::vector<std::string> Transcript(const std::string& received) {
  // One empty line to begin with, so that back() is valid from the first byte. Text after the last
  // line end stays as a line of its own.
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < received.size(); ++i) {
    // Tested ahead of the colour branch, which takes any escape and skips to the next m: a clear
    // that begins with an escape would be swallowed there together with the text up to that m.
    if (received.compare(i, kClear.size(), kClear) == 0) {
      lines.back() += "<CLS>";
      i += kClear.size() - 1;
    } else if (received[i] == '\x1b') {
      // Stops on the m itself, and the loop's increment then steps past it. This relies on each
      // escape that is not a clear being a colour code that ends in m.
      i = received.find('m', i);
    } else if (received.compare(i, 2, "\r\n") == 0) {
      lines.emplace_back();
      ++i;
    } else {
      lines.back() += received[i];
    }
  }
  // On a line of blanks, or an empty one, find_last_not_of gives npos, and npos + 1 wraps to 0, so
  // the whole line is erased.
  for (auto& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  return lines;
}

int CountOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// The categories of the ads shown in the ad view, in the order shown.
std::vector<std::string> Viewed(const std::vector<std::string>& lines) {
  std::vector<std::string> shown;
  for (const auto& line : lines)
    if (line.rfind("Category: ", 0) == 0) shown.push_back(line.substr(10));
  return shown;
}

// Browsing by a remote ANSI caller who types `keys`; the browse ends with the visit still
// on (back to the menu) unless the keys run out first.
struct Browse {
  Visit v;
  // Declared after the visit because it is built from the visit's door, and members are
  // initialised in the order of declaration. It also exists before the constructor's body writes
  // the ads, so the tests depend on BrowseAds reading them when it is called.
  Ads ads{*v.door};
  // Empty when BrowseAds returned by itself; otherwise the way the visit ended inside it.
  std::optional<VisitEnd> end;

  explicit Browse(int count) {
    v.MakeRemote(true, true);
    if (count > 0) WriteAds(v, MakeAds(count, "JOHN SMITH", kFakeToday));
  }
  std::vector<std::string> Run(const std::string& keys) {
    v.caller().Type(keys);
    end = v.Step([&] { ads.BrowseAds(); });
    return Transcript(v.Received());
  }
  // The two conditions together fix how many questions were asked. One too few leaves keys unread
  // in to_door; one too many runs out of keys and gives end a value.
  bool BackAtMenuWithAllKeysUsed() const { return !end && v.host.caller->to_door.empty(); }
};

// The list entries first..last, as the caller reads them.
std::vector<std::string> Entries(int first, int last) {
  std::vector<std::string> lines;
  // The entry that opens a page shares its line with the clear, so the tests write that one out
  // with <CLS> and ask here for the rest of the page, as in Entries(2, 20).
  for (int i = first; i <= last; ++i) lines.push_back(" " + std::to_string(i) + " - Ad " + std::to_string(i));
  return lines;
}

void Append(std::vector<std::string>& to, const std::vector<std::string>& lines) {
  to.insert(to.end(), lines.begin(), lines.end());
}

// The lines after the first question's answer up to and including the number prompt.
std::vector<std::string> ListPart(const std::vector<std::string>& lines) {
  const auto prompt = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    // A search inside the line rather than for the whole of it, since the prompt may follow one
    // clear or two and may carry an answer.
    return line.find("Enter Ad to View") != std::string::npos;
  });
  EXPECT_NE(prompt, lines.end());
  // Skips the line that holds the first question and its answer. If the prompt never came, the
  // failure is already recorded and all the remaining lines are returned, so no iterator goes past
  // the end.
  return std::vector<std::string>(lines.begin() + 1, prompt == lines.end() ? prompt : prompt + 1);
}

TEST(BrowseAds, WithNoAdsGoesStraightBackToTheMenu) {
  Browse b(0);
  b.Run("y\r");
  EXPECT_EQ(b.end, std::nullopt);
  EXPECT_EQ(b.v.Received(), "");
  // The two keys are the y and its Enter, both still waiting.
  EXPECT_EQ(b.v.caller().to_door.size(), 2u) << "nothing was asked";
}

TEST(BrowseAds, TheFirstQuestionShowsTheListOnlyForAnAnswerBeginningWithY) {
  struct Case {
    std::string answer;
    bool list;
  };
  // Only the first character counts, in either case. A leading blank is not skipped, so " y" means
  // no.
  const Case cases[] = {{"y", true}, {"Y", true},  {"yes", true}, {"Yellow", true},
                        {"n", false}, {"", false}, {"x", false},  {" y", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.answer + "'");
    Browse b(3);
    // After the first answer come an Enter for the list's pause, if there is a list, an Enter at
    // the number question, which picks ad 1, and q to leave the ad view.
    const auto lines = b.Run(c.answer + "\r" + (c.list ? "\r" : "") + "\rq\r");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], kQuestion + c.answer);
    std::vector<std::string> expected;
    if (c.list) {
      // The empty line after the pause comes from two line ends in a row: the one that closes the
      // pause text and the one for the caller's Enter.
      expected = {"<CLS> 1 - Ad 1", " 2 - Ad 2", " 3 - Ad 3", kPause, ""};
    }
    expected.push_back(kNumberPrompt);
    EXPECT_EQ(ListPart(lines), expected);
    EXPECT_EQ(Viewed(lines), std::vector<std::string>{"Ad 1"});
    EXPECT_TRUE(b.BackAtMenuWithAllKeysUsed());
  }
}

TEST(BrowseAds, TheListPagesByTwentyWithContinueOrQuitAndPausesAfterAShortLastPage) {
  struct Case {
    std::string name;
    int count;
    std::string keys;  // the answers from the first question to the number question
    std::vector<std::string> list;
  };
  std::vector<Case> cases;
  {
    // Of the four Enters one ends the y, two continue after entries 20 and 40, and the last
    // answers the pause after entry 45.
    Case c{"45 ads", 45, "y\r\r\r\r", {"<CLS> 1 - Ad 1"}};
    Append(c.list, Entries(2, 20));
    c.list.push_back(kMore);
    c.list.push_back("<CLS> 21 - Ad 21");
    Append(c.list, Entries(22, 40));
    c.list.push_back(kMore);
    c.list.push_back("<CLS> 41 - Ad 41");
    Append(c.list, Entries(42, 45));
    c.list.push_back(kPause);
    c.list.push_back("");
    c.list.push_back(kNumberPrompt);
    cases.push_back(c);
  }
  {
    Case c{"exactly 20 ads", 20, "y\r\r", {"<CLS> 1 - Ad 1"}};
    Append(c.list, Entries(2, 20));
    c.list.push_back(kMore);
    // The list ended with a full page: the screen is cleared once more and no pause comes.
    c.list.push_back("<CLS>" + kNumberPrompt);
    cases.push_back(c);
  }
  // Stopping the list brings neither a pause nor an extra clear: the number prompt's own clear is
  // the only one after the answer.
  for (const std::string quit : {"Q", "q"}) {
    Case c{"quit with " + quit, 45, "y\r" + quit + "\r", {"<CLS> 1 - Ad 1"}};
    Append(c.list, Entries(2, 20));
    c.list.push_back(kMore + quit);  // straight on to the number question
    c.list.push_back(kNumberPrompt);
    cases.push_back(c);
  }
  {
    // The whole answer must be Q here, unlike the first question, where the first letter decides.
    // The word quit therefore counts as continue, and entries 21 to 25 follow.
    Case c{"only Q alone stops the list", 25, "y\rquit\r\r", {"<CLS> 1 - Ad 1"}};
    Append(c.list, Entries(2, 20));
    c.list.push_back(kMore + "quit");
    c.list.push_back("<CLS> 21 - Ad 21");
    Append(c.list, Entries(22, 25));
    c.list.push_back(kPause);
    c.list.push_back("");
    c.list.push_back(kNumberPrompt);
    cases.push_back(c);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Browse b(c.count);
    const auto lines = b.Run(c.keys + "\rq\r");
    EXPECT_EQ(ListPart(lines), c.list);
    EXPECT_TRUE(b.BackAtMenuWithAllKeysUsed());
  }
}

TEST(BrowseAds, ListEntriesAreTheNumberAfterABlankADashAndTheWholeCategoryInTheirColours) {
  Browse b(10);
  b.Run("y\r\r\rq\r");
  for (const int n : {7, 10}) {
    SCOPED_TRACE(n);
    // Looked for in the raw bytes, because Transcript would drop both the colours and the blanks
    // that fill the category to 70. One digit and two digits each get a single leading blank, so
    // the numbers are not aligned to the right.
    const std::string entry =
        C + " " + std::to_string(n) + R + " - " + Y + FitField("Ad " + std::to_string(n), 70) + "\r\n";
    EXPECT_NE(b.v.Received().find(entry), std::string::npos);
  }
}

TEST(BrowseAds, ViewStartsTheListAgainWithItsFirstFullPage) {
  Browse b(25);
  // The list once through (a stop after 20, then 5 and a pause), ad 22, then V: the second
  // list stops after 20 again, and Q there leads to the number question.
  const auto lines = b.Run("y\r\r\r22\rv\rQ\r\rq\r");
  EXPECT_EQ(Viewed(lines), (std::vector<std::string>{"Ad 22", "Ad 1"}));
  // The navigation line with the echoed v is the last line before the second list, so the
  // comparison starts on the line after it.
  const auto second = std::find(lines.begin(), lines.end(), kNavigation + "v");
  ASSERT_NE(second, lines.end());
  std::vector<std::string> expected = {"<CLS> 1 - Ad 1"};
  Append(expected, Entries(2, 20));
  expected.push_back(kMore + "Q");
  expected.push_back(kNumberPrompt);
  EXPECT_EQ(std::vector<std::string>(second + 1, second + 1 + static_cast<long>(expected.size())), expected);
  EXPECT_TRUE(b.BackAtMenuWithAllKeysUsed());
}

TEST(BrowseAds, TheAdNumberIsAskedAgainUntilItIsEmptyOrFromOneToTheCount) {
  struct Case {
    std::string answer;
    std::string shown;  // "" when the answer is refused and 4 is typed next
  };
  // Halves go to the even number: 1.5 and 2.5 both show ad 2, and 3.5 shows ad 4. The range is
  // tested before rounding, since 5.2 is refused with 5 ads although it would round to 5. Leading
  // blanks and trailing letters do not spoil a number.
  const Case cases[] = {{"", "Ad 1"},    {"3", "Ad 3"},  {"5", "Ad 5"},  {"2.5", "Ad 2"}, {"1.5", "Ad 2"},
                        {"3.5", "Ad 4"}, {" 3", "Ad 3"}, {"3rd", "Ad 3"}, {"0", ""},       {"6", ""},
                        {"99", ""},      {"x", ""},      {"-1", ""},      {"0.5", ""},     {"5.2", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.answer + "'");
    Browse b(5);
    const bool refused = c.shown.empty();
    const auto lines = b.Run("n\r" + c.answer + "\r" + (refused ? "4\r" : "") + "q\r");
    EXPECT_EQ(Viewed(lines), std::vector<std::string>{refused ? "Ad 4" : c.shown});
    std::string answered = kNumberPrompt + " " + c.answer;
    // Cut as Transcript cuts its lines; otherwise the empty answer would leave a trailing blank
    // here and match nothing.
    answered.erase(answered.find_last_not_of(' ') + 1);
    EXPECT_EQ(CountOf(lines, answered), 1);
    EXPECT_EQ(CountOf(lines, kNumberPrompt + " 4"), refused ? 1 : 0);
    EXPECT_TRUE(b.BackAtMenuWithAllKeysUsed());
  }
}

TEST(BrowseAds, TheAdViewShowsEveryFieldAndTheNavigationLineInTheirColours) {
  Visit v;
  v.MakeRemote(true, true);
  const AdRecord ad = MakeAd("JOHN SMITH", "06-14-1994", "Bicycle for sale",
                             {"Red, three gears.", "", "Call after six."});
  WriteAds(v, {MakeAd("ANN", kFakeToday, "Other"), ad});
  Ads ads(*v.door);
  v.caller().Type("n\r2\r");
  Screen view;
  std::string received;
  // The screen and the bytes are copied while the navigation line still waits for its answer. The
  // q is typed after that, because answering it would change both.
  v.host.After(0, [&] {
    view = v.screen();
    received = v.Received();
    v.caller().Type("q\r");
  });
  ASSERT_EQ(v.Step([&] { ads.BrowseAds(); }), std::nullopt);

  std::string expected = kClear + "\r\n\r\n" + R + "Ad from: " + W + ad.user + "\r\n" + G + "Date Ad went up: " + Y +
                         ad.date + "\r\n" + R + "Category: " + W + ad.category + "\r\n\r\n";
  for (const auto& line : ad.lines) expected += G + line + "\r\n";
  expected += "\r\n\r\n" + Y + " -->" + R + " <" + W + "P" + R + ">" + Y + "revious Ad," + R + " <" + W + "N" + R +
              ">" + Y + "ext Ad," + R + " <" + W + "V" + R + ">" + Y + "iew Categories, " + R + "<" + W + "Q" + R +
              ">" + Y + "uit to Barterama Menu <--";
  // Only the end of what was received is compared, since the earlier questions come before it. The
  // size is asserted first because the unsigned subtraction below would wrap on a shorter text.
  ASSERT_GE(received.size(), expected.size());
  EXPECT_EQ(received.substr(received.size() - expected.size()), expected);

  struct Row {
    int row;
    std::string text;
    std::vector<std::pair<int, int>> colors;  // (first column, colour) of each piece
  };
  // Columns count from 1, so a value starts one past the length of its label: "Ad from: " has 9
  // characters and the name begins in column 10. The description takes rows 7 to 11, its unused
  // lines included.
  const Row rows[] = {
      {1, "", {}},
      {2, "", {}},
      {3, "Ad from: JOHN SMITH", {{1, 12}, {10, 15}}},
      {4, "Date Ad went up: 06-14-1994", {{1, 10}, {18, 14}}},
      {5, "Category: Bicycle for sale", {{1, 12}, {11, 15}}},
      {6, "", {}},
      {7, "Red, three gears.", {{1, 10}}},
      {8, "", {}},
      {9, "Call after six.", {{1, 10}}},
      {10, "", {}},
      {11, "", {}},
      {12, "", {}},
      {13, "", {}},
      {14, kNavigation,
       {{1, 14}, {5, 12}, {7, 15}, {8, 12}, {9, 14}, {20, 12}, {22, 15}, {23, 12}, {24, 14}, {31, 12},
        {33, 15}, {34, 12}, {35, 14}, {51, 12}, {52, 15}, {53, 12}, {54, 14}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.row);
    std::string text = view.RowText(r.row);
    text.erase(text.find_last_not_of(' ') + 1);
    EXPECT_EQ(text, r.text);
    for (const auto& [col, color] : r.colors) EXPECT_EQ(view.At(r.row, col).attr, Attr(color, 0)) << col;
  }
  EXPECT_EQ(kNavigation.size(), 78u);
  EXPECT_EQ(view.Row(), 14);
  EXPECT_EQ(view.Col(), 79) << "the answer is read on the navigation line";
}

TEST(BrowseAds, PreviousNextViewAndQuitStepThroughTheAdsAndLeaveAtEitherEnd) {
  struct Case {
    std::string first;  // the number asked for
    std::string keys;   // the answers in the ad view
    std::vector<std::string> shown;
  };
  // P on the first ad and N on the last leave for the menu. An unknown answer, an empty one and
  // the word next each draw the same ad again, which makes four views of ad 2 in the fifth case.
  const Case cases[] = {
      {"1", "p\r", {"Ad 1"}},
      {"3", "n\r", {"Ad 3"}},
      {"1", "n\rN\rn\r", {"Ad 1", "Ad 2", "Ad 3"}},
      {"3", "P\rp\rP\r", {"Ad 3", "Ad 2", "Ad 1"}},
      {"2", "x\r\rnext\rq\r", {"Ad 2", "Ad 2", "Ad 2", "Ad 2"}},
      {"2", "Q\r", {"Ad 2"}},
      {"2", "v\r\r3\rp\rq\r", {"Ad 2", "Ad 3", "Ad 2"}},  // the list, its pause, then ad 3
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first + " then " + c.keys);
    Browse b(3);
    const auto lines = b.Run("n\r" + c.first + "\r" + c.keys);
    EXPECT_EQ(Viewed(lines), c.shown);
    EXPECT_TRUE(b.BackAtMenuWithAllKeysUsed());
  }
}

TEST(BrowseAds, TheCountIsTakenOnceAndTheAdOnViewIsNotReadAgainToRedrawIt) {
  Browse b(2);
  b.v.caller().Type("n\r2\r");
  // The rewrite leaves three ads where there were two. Then x redraws the old ad 2, p reads New 1,
  // n reads New 2, and the last n leaves for the menu because the count is still 2.
  b.v.host.After(0, [&] {
    // Another node rewrites the ads while this caller looks at ad 2.
    WriteAds(b.v, MakeAds(3, "ANN", kFakeToday, "New "));
    b.v.caller().Type("x\rp\rn\rn\r");
  });
  const auto lines = b.Run("");
  EXPECT_EQ(Viewed(lines), (std::vector<std::string>{"Ad 2", "Ad 2", "New 1", "New 2"}))
      << "the redraw shows the ad as read; stepping reads afresh; and N stays at 2";
  EXPECT_TRUE(b.BackAtMenuWithAllKeysUsed());
}

}  // namespace
}  // namespace brtr::test
