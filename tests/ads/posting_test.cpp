// Tests of posting an ad, in whole visits.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ads/ads.h"
#include "support/ads_records.h"
#include "support/file_conditions.h"
#include "support/visit.h"

namespace brtr::test {
namespace {

// Scripts whole visits in which ads are posted, then compares the bytes the caller received and
// the records left in the ad file. The keys are queued before the door runs, so a script must
// answer each prompt in turn, and one prompt too many or too few shifts the later answers onto the
// wrong question. PreviewBytes builds the expected preview from a record, so one MakeAd value can
// check both the screen and the file. Most tests enter through the menu; those that call PostAd
// directly begin their answers with the category.
const std::string kClear = kClearScreen;
const std::string kQuestion = "Is this what you want? (Y/n): ";
// The ruler is 79 characters wide, the same length at which a description line is cut.
const std::string kRuler = "[---:----[----:----[----:----[----:----|----:----]----:----]----:----]----:---]";

// A remote caller's whole visit: past the title screen, `keys` at the menu, then quitting.
VisitEnd CallerVisit(Visit& v, const std::string& keys, const std::string& name = "John Smith") {
  // The caller must be set up before anything is typed, and everything typed before Run. The
  // leading Enter passes the title screen and the closing Q answers the menu that follows the
  // posting, so `keys` has to bring the visit back to the menu.
  v.SetUpRemote(RemoteDoorSys(name));
  v.caller().Type("\r" + keys + "Q\r");
  return v.Run("door.cfg", [](Door& d) { Ads(d).Run(); });
}

// What the caller receives for one preview of the ad, up to the approval answer.
std::string PreviewBytes(const AdRecord& ad) {
  // The loop sends every entry of ad.lines, blank ones too, so an ad with two written lines still
  // takes up five lines of the preview.
  std::string bytes = kClear + "\r\n" + R + "Ad: \r\n\r\n" + C + "Category: " + W + ad.category + "\r\n\r\n";
  for (const auto& line : ad.lines) bytes += W + line + "\r\n";
  return bytes + "\r\n" + G + kQuestion + W;
}

TEST(PostAd, TheWholeScreenSequenceAsTheCallerReceivesIt) {
  Visit v;
  ASSERT_EQ(CallerVisit(v, Answers({"A", "Books", "Old books for sale", "Call Ann", "-DONE", "Y"})),
            VisitEnd::kHandedBack);
  const AdRecord ad = MakeAd("JOHN SMITH", kFakeToday, "Books", {"Old books for sale", "Call Ann"});
  const std::string expected =
      kClear + "\r\n\r\n\r\n" + R + "Category: " + W + "Books\r\n" + C +
      "You have a total of 5 lines to print your message. To stop before the five\r\n" + C +
      "line limit, simply type -DONE at the beginning of a line. Lines do not wrap.\r\n" + "\r\n" + W +
      kRuler + "\r\n" + Y + "Old books for sale\r\nCall Ann\r\n-DONE\r\n" + PreviewBytes(ad) + "Y\r\n";
  const std::string chosen = "Enter Choice >>>" + W + "A\r\n";
  // Comparison starts right after the echoed menu choice, which leaves the title screen and the
  // first menu out of the expected bytes.
  const auto at = v.Received().find(chosen);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(v.Received().substr(at + chosen.size(), expected.size()), expected);
  // The 10 is the length of the five line ends that open the menu. Matching them directly after
  // the echoed Y shows that nothing is printed in between.
  EXPECT_EQ(v.Received().substr(at + chosen.size() + expected.size(), kClear.size() + 10),
            kClear + "\r\n\r\n\r\n\r\n\r\n")
      << "the menu follows at once, with no message";
  EXPECT_EQ(ReadAds(v), std::vector<AdRecord>{ad});
}

TEST(PostAd, AnswersAreCutToTheirFields) {
  // The text is 100 characters, longer than either field: the category keeps the first 70 and the
  // description line the first 79. The surplus is dropped and does not run over into the next
  // line.
  std::string long_text;
  for (int i = 0; i < 10; ++i) long_text += "0123456789";
  Visit v;
  ASSERT_EQ(CallerVisit(v, Answers({"A", long_text, long_text, "-DONE", "Y"})), VisitEnd::kHandedBack);
  const auto ads = ReadAds(v);
  ASSERT_EQ(ads.size(), 1u);
  EXPECT_EQ(ads[0].category, long_text.substr(0, 70));
  EXPECT_EQ(ads[0].lines[0], long_text.substr(0, 79));
}

TEST(PostAd, DoneEndsTheDescriptionOnlyAtTheStartOfAnAnswer) {
  struct Case {
    std::vector<std::string> typed;
    std::vector<std::string> stored;
  };
  // The first five characters decide, in either case, so "-DONExyz" ends the text too. A leading
  // space or a missing letter makes it an ordinary line: " -DONE" and "-DON" are stored as typed.
  const Case cases[] = {
      {{"one", "-DONE"}, {"one"}},
      {{"one", "-done"}, {"one"}},
      {{"one", "-DONExyz"}, {"one"}},
      {{"one", "two", "-DoNe"}, {"one", "two"}},
      {{"one", " -DONE", "-DON", "-DONE"}, {"one", " -DONE", "-DON"}},
      {{"1", "2", "3", "4", "-DONE"}, {"1", "2", "3", "4"}},
      {{"1", "2", "3", "4", "5"}, {"1", "2", "3", "4", "5"}},  // the preview follows the fifth at once
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.front() + " .. " + c.typed.back());
    Visit v;
    std::vector<std::string> keys = {"A", "Cat"};
    keys.insert(keys.end(), c.typed.begin(), c.typed.end());
    // In the last case this Y comes right after the fifth line. If a sixth line were asked for, it
    // would swallow the Y and the approval would go unanswered.
    keys.push_back("Y");
    ASSERT_EQ(CallerVisit(v, Answers(keys)), VisitEnd::kHandedBack);
    EXPECT_EQ(ReadAds(v), std::vector<AdRecord>{MakeAd("JOHN SMITH", kFakeToday, "Cat", c.stored)});
    EXPECT_EQ(CountOf(v.Received(), kQuestion), 1);
  }
}

TEST(PostAd, DoneAsTheFirstLineAbandonsTheAd) {
  Visit v;
  const auto before = MakeAds(2, "ANN", kFakeToday);
  WriteAds(v, before);
  // No approval answer is scripted, because an ad without a first line never reaches the preview.
  ASSERT_EQ(CallerVisit(v, Answers({"A", "Cat", "-done"})), VisitEnd::kHandedBack);
  EXPECT_EQ(ReadAds(v), before);
  EXPECT_EQ(CountOf(v.Received(), kQuestion), 0) << "no preview";
  // One menu prompt takes the A and the other takes the Q.
  EXPECT_EQ(CountOf(v.Received(), "Enter Choice >>>"), 2) << "straight back to the menu";
}

TEST(PostAd, DoneAsTheThirdLineLeavesThreeBlankLinesInThePreviewAndTheRecord) {
  Visit v;
  v.SetUpRemote();
  v.caller().Type(Answers({"Tools", "Hammer", "Saw", "-DONE", "Y"}));
  const AdRecord ad = MakeAd("JOHN SMITH", kFakeToday, "Tools", {"Hammer", "Saw"});
  // The rows are checked inside the callback, right after PostAd returns and before Run finishes
  // the visit.
  ASSERT_EQ(v.Run("door.cfg", [&](Door& d) {
    Ads(d).PostAd();
    // The local screen still shows the preview and the answered question.
    EXPECT_EQ(v.Row(1), "");
    EXPECT_EQ(v.Row(2), "Ad:");
    EXPECT_EQ(v.Row(4), "Category: Tools");
    EXPECT_EQ(v.Row(6), "Hammer");
    EXPECT_EQ(v.Row(7), "Saw");
    // The five description lines fill rows 6 to 10, so two written lines leave rows 8 to 10 blank.
    // Row 11 is the spacer before the question on row 12.
    for (int row = 8; row <= 11; ++row) EXPECT_EQ(v.Row(row), "") << row;
    EXPECT_EQ(v.Row(12), kQuestion + "Y");
    EXPECT_EQ(v.screen().At(2, 1).attr, Attr(12, 0));
    EXPECT_EQ(v.screen().At(4, 1).attr, Attr(11, 0));
    EXPECT_EQ(v.screen().At(4, 11).attr, Attr(15, 0));
    EXPECT_EQ(v.screen().At(6, 1).attr, Attr(15, 0));
    EXPECT_EQ(v.screen().At(12, 1).attr, Attr(10, 0));
  }), VisitEnd::kHandedBack);
  EXPECT_NE(v.Received().find(PreviewBytes(ad) + "Y\r\n"), std::string::npos);
  EXPECT_EQ(ReadAds(v), std::vector<AdRecord>{ad});
}

TEST(PostAd, OnlyAWholeYOrNAnswersTheApproval) {
  struct Case {
    std::vector<std::string> answers;  // the last one decides
    bool saved;
  };
  // The whole answer must be the single letter: "yes", "no", an empty answer and a Y with a space
  // on either side all repeat the question. The last case therefore takes four answers and shows
  // four previews, and only the N ends it.
  const Case cases[] = {
      {{"y"}, true},         {{"Y"}, true},         {{"n"}, false}, {{"N"}, false},
      {{"yes", "n"}, false}, {{"no", "y"}, true}, {{"", " Y", "Y ", "N"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers.front());
    Visit v;
    std::vector<std::string> keys = {"A", "Cat", "line", "-DONE"};
    keys.insert(keys.end(), c.answers.begin(), c.answers.end());
    ASSERT_EQ(CallerVisit(v, Answers(keys)), VisitEnd::kHandedBack);
    EXPECT_EQ(ReadAds(v).size(), c.saved ? 1u : 0u);
    // Every answer that decides nothing brings the whole preview back.
    EXPECT_EQ(CountOf(v.Received(), PreviewBytes(MakeAd("", "", "Cat", {"line"}))),
              static_cast<int>(c.answers.size()));
  }
}

TEST(PostAd, StackedAnswersAtTheMenuFillTheFollowingPrompts) {
  struct Case {
    std::string keys;
    AdRecord stored;
  };
  // A semicolon ends an answer as Enter does. The second case types a whole ad at the menu prompt:
  // choice, category, two lines, the end mark and the approval, with the lower-case letters
  // accepted as well.
  const Case cases[] = {
      {Answers({"A;My category", "first", "-DONE", "Y"}),
       MakeAd("JOHN SMITH", kFakeToday, "My category", {"first"})},
      {Answers({"a;Cars;Red;Fast;-DONE;y"}), MakeAd("JOHN SMITH", kFakeToday, "Cars", {"Red", "Fast"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    Visit v;
    ASSERT_EQ(CallerVisit(v, c.keys), VisitEnd::kHandedBack);
    EXPECT_EQ(ReadAds(v), std::vector<AdRecord>{c.stored});
  }
}

TEST(PostAd, TheAdCarriesTheNameInCapitalsCutTo30AndTodaysDate) {
  Visit v;
  // The clock is set before the visit so that the stored date can be predicted: 7 March 1995
  // becomes "03-07-1995". The ads already on file are six days older and all stay.
  v.host.clock.Set(1995, 3, 7, 9, 30, 0);
  WriteAds(v, MakeAds(3, "ANN", "03-01-1995"));
  ASSERT_EQ(CallerVisit(v, Answers({"A", "Cat", "-x-", "-DONE", "Y"}), "Bartholomew van der Berg-Smythe III"),
            VisitEnd::kHandedBack);
  const auto ads = ReadAds(v);
  ASSERT_EQ(ads.size(), 4u);
  // The name has 35 characters, so the cut to 30 drops "e III". The line "-x-" starts with a dash
  // but is not the end mark, so it is kept.
  EXPECT_EQ(ads[3], MakeAd("BARTHOLOMEW VAN DER BERG-SMYTH", "03-07-1995", "Cat", {"-x-"}));
  EXPECT_EQ(Categories(ads), (std::vector<std::string>{"Ad 1", "Ad 2", "Ad 3", "Cat"})) << "appended last";
}

TEST(PostAd, TheSysopAtTheConsolePostsAsSysop) {
  Visit v;
  // No remote caller is set up here: the same answers come from the local keyboard, and the door
  // is started with "LOCAL" in place of a drop file.
  v.host.SysopTypes("\r" + Answers({"A", "Local cat", "by the sysop", "-DONE", "Y", "Q"}));
  ASSERT_EQ(v.Run("LOCAL", [](Door& d) { Ads(d).Run(); }), VisitEnd::kHandedBack);
  EXPECT_EQ(ReadAds(v), std::vector<AdRecord>{MakeAd("SYSOP", kFakeToday, "Local cat", {"by the sysop"})});
}

TEST(PostAd, ASaveCutShortByAFullDiskLeavesTheAdsAsTheyWereAndHandsTheCallerBack) {
  Visit v;
  const auto before = MakeAds(3, "ANN", kFakeToday);
  WriteAds(v, before);
  v.SetUpRemote(RemoteDoorSys("John Smith", "45", "NG"));
  v.caller().Type(Answers({"Cat", "line", "-DONE", "Y"}));
  // Declared outside the block so that the result outlives the size limit, which is lifted at the
  // closing brace before the files are read back.
  VisitEnd end;
  {
    // The disk takes 200 bytes of the new record (and the short log line), then no more.
    const FileSizeLimit full_disk(before.size() * AdRecord::kSize + 200);
    end = v.Run("door.cfg", [](Door& d) { Ads(d).PostAd(); });
  }
  EXPECT_EQ(end, VisitEnd::kFailure);
  // Raw bytes are compared, not records, so that even a fragment of the fourth record after the
  // first three would show.
  EXPECT_EQ(v.ReadFile("brtr.dat"), AdBytes(before)) << "no piece of the new ad";
  EXPECT_EQ(v.ReadFile("door.ERR"), "The Barterama Door ERROR 61 at line 9 on 06-15-1994 at 14:03:27\r\n");
  // A full disk says so.
  const std::string tail = "Y\r\nDisk full\r\n\r\nClosing The Barterama Door\r\nNow Returning to BBS\r\n";
  EXPECT_TRUE(v.Received().ends_with(tail)) << v.Received().substr(v.Received().size() - tail.size());
}

TEST(PostAd, TwoAdsInOneVisitAreBothAppended) {
  Visit v;
  // Each ad needs its own A, since approval leads back to the menu. The single "-" is stored as a
  // line and does not end the text.
  ASSERT_EQ(CallerVisit(v, Answers({"A", "First", "-", "-DONE", "Y", "A", "Second", "-", "-DONE", "Y"})),
            VisitEnd::kHandedBack);
  EXPECT_EQ(Categories(ReadAds(v)), (std::vector<std::string>{"First", "Second"}));
}

}  // namespace
}  // namespace brtr::test
