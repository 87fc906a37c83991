// Tests of removing one's own ad, in whole visits.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ads/ads.h"
#include "support/ads_records.h"
#include "support/visit.h"

namespace brtr::test {
namespace {

// Scripts visits in which a caller removes an ad, and checks the received bytes, the ad file and
// its backup. The screen runs in a fixed order: the list of own ads with its pauses, the number
// prompt, the chosen ad with a yes or no question, then the menu. RemovalVisit queues one answer
// for each of those stops, an empty string being a bare Enter. ListBytes rebuilds the list from
// the same records, and AfterChoice cuts the received text to start where that list should.
const std::string kClear = kClearScreen;
const std::string kHeading = G + "These are the following ads you have posted: \r\n";
const std::string kPausePrompt =
    Y + "                       --> Press " + W + "[" + R + "ENTER" + W + "]" + Y + " to continue <--\r\n";
// The prompt, then the caller's Enter.
const std::string kPause = kPausePrompt + "\r\n";
// The heading, 20 ads and the prompt line make 23 lines, so the first page's pause brings a
// second one inside it: two prompts, two Enters.
const std::string kFirstPagePause = kPausePrompt + kPausePrompt + "\r\n\r\n";
// The menu drawn again.
const std::string kMenuStart = kClearScreen + "\r\n\r\n\r\n\r\n\r\n";
const std::string kNumberPrompt = R + "Enter ad to remove: " + W;
// Only a lone Y, in either case, deletes; an empty answer keeps the ad.
const std::string kConfirm = "Do you wish to delete this ad? (y/N): ";
const std::string kChosen = "Enter Choice >>>" + W + "R\r\n";
const std::string kOwner = "JOHN SMITH";

// A remote caller's whole visit with `ads` on file: past the title screen, "R", the
// answers, then quitting.
VisitEnd RemovalVisit(Visit& v, const std::vector<AdRecord>& ads, const std::vector<std::string>& answers,
                      const std::string& name = "John Smith") {
  // The ad file has to exist before the door runs. `answers` usually begins with an empty string
  // for the pause after the list, but must be empty when there are no ads, since no pause comes
  // then.
  WriteAds(v, ads);
  v.SetUpRemote(RemoteDoorSys(name));
  v.caller().Type("\r" + Answers({"R"}) + Answers(answers) + "Q\r");
  return v.Run("door.cfg", [](Door& d) { Ads(d).Run(); });
}

// What the caller receives from the choice "R" on, until the removal screen asks its
// first question: the list of own ads (numbers as in the file) paged by 20.
std::string ListBytes(const std::vector<AdRecord>& ads, const std::vector<int>& own) {
  // `own` holds numbers counted from 1, as the caller sees them, hence the n - 1 when indexing.
  // With 25 own ads the result is 20 entries, the double pause, 5 entries and a single pause.
  std::string bytes = kClear + kHeading;
  int mine = 0;
  bool first_page = true;
  for (const int n : own) {
    bytes += Y + " " + std::to_string(n) + W + " - " + C + ads[n - 1].category + "\r\n";
    // The count restarts after each full page. The closing pause below is added regardless, so
    // exactly 20 ads give the page pause and then another one, and an empty list still gives one.
    if (++mine == 20) {
      bytes += (first_page ? kFirstPagePause : kPause) + kClear;
      first_page = false;
      mine = 0;
    }
  }
  return bytes + kPause + kClear + kNumberPrompt;
}

std::string AfterChoice(Visit& v) {
  const auto at = v.Received().find(kChosen);
  EXPECT_NE(at, std::string::npos);
  // A missing choice is reported above and yields an empty string, so that no offset is worked out
  // from npos.
  return at == std::string::npos ? "" : v.Received().substr(at + kChosen.size());
}

// Own ads of John Smith at 1, 2, 4 and 6, among those of others.
std::vector<AdRecord> MixedAds() {
  // The fifth name begins with the caller's whole name, so a match on the beginning alone would
  // wrongly list it. The others' ads at 3 and 5 leave gaps, which shows that the list prints file
  // numbers and not a count of its own.
  return {MakeAd("JOHN SMITH", kFakeToday, "Mine, as posted"),
          MakeAd("john smith", kFakeToday, "Mine, small letters"),
          MakeAd("ANN", kFakeToday, "Ann's"),
          MakeAd("John Smith", kFakeToday, "Mine, mixed case"),
          MakeAd("JOHN SMITHERS", kFakeToday, "Not mine"),
          MakeAd("JOHN SMITH", kFakeToday, "Mine again")};
}

TEST(RemoveAd, ListsOnlyTheCallersOwnAdsWhateverTheirCase) {
  Visit v;
  const auto ads = MixedAds();
  ASSERT_EQ(RemovalVisit(v, ads, {"", ""}), VisitEnd::kHandedBack);
  EXPECT_EQ(AfterChoice(v).substr(0, ListBytes(ads, {1, 2, 4, 6}).size()), ListBytes(ads, {1, 2, 4, 6}));
}

TEST(RemoveAd, NamesOver30CharactersMatchOnTheirFirst30) {
  const std::string name = "Bartholomew van der Berg-Smythe III";
  // The first two names equal the caller's 35-character name cut to 30, apart from case. The third
  // is only a shorter beginning of it and must not be listed.
  const std::vector<AdRecord> ads = {MakeAd("BARTHOLOMEW VAN DER BERG-SMYTH", kFakeToday, "Full capitals"),
                                     MakeAd("bartholomew van der berg-smyth", kFakeToday, "Small letters"),
                                     MakeAd("BARTHOLOMEW VAN DER BERG", kFakeToday, "Shorter")};
  Visit v;
  ASSERT_EQ(RemovalVisit(v, ads, {"", "1", "Y"}, name), VisitEnd::kHandedBack);
  EXPECT_EQ(AfterChoice(v).substr(0, ListBytes(ads, {1, 2}).size()), ListBytes(ads, {1, 2}));
  EXPECT_EQ(Categories(ReadAds(v)), (std::vector<std::string>{"Small letters", "Shorter"}));
}

TEST(RemoveAd, OwnAdsArePagedBy20) {
  std::vector<AdRecord> ads;
  std::vector<int> own;
  for (int i = 1; i <= 30; ++i) {
    // Every sixth ad is Ann's, so the numbers listed skip 6, 12, 18, 24 and 30.
    const bool mine = i % 6 != 0;  // 25 of them
    ads.push_back(MakeAd(mine ? "JOHN SMITH" : "ANN", kFakeToday, "Ad " + std::to_string(i)));
    if (mine) own.push_back(i);
  }
  ASSERT_EQ(own.size(), 25u);
  Visit v;
  // Two Enters go to the first page's double pause, one to the pause after the last five ads, and
  // the fourth leaves the number empty.
  ASSERT_EQ(RemovalVisit(v, ads, {"", "", "", ""}), VisitEnd::kHandedBack);
  EXPECT_EQ(AfterChoice(v).substr(0, ListBytes(ads, own).size()), ListBytes(ads, own));
}

TEST(RemoveAd, ACallerWithoutAdsSeesTheHeadingThePauseAndTheQuestion) {
  Visit v;
  const auto ads = MakeAds(3, "ANN", kFakeToday);
  ASSERT_EQ(RemovalVisit(v, ads, {"", "1"}), VisitEnd::kHandedBack);
  // The extra 3 bytes are the echoed "1" and its line end.
  EXPECT_EQ(AfterChoice(v).substr(0, ListBytes(ads, {}).size() + 3), ListBytes(ads, {}) + "1\r\n");
  EXPECT_EQ(CountOf(v.Received(), kConfirm), 0) << "ad 1 is Ann's";
  EXPECT_EQ(ReadAds(v), ads);
}

TEST(RemoveAd, WithNoAdsAtAllItReturnsAtOnce) {
  Visit v;
  ASSERT_EQ(RemovalVisit(v, {}, {}), VisitEnd::kHandedBack);
  EXPECT_EQ(AfterChoice(v).substr(0, kMenuStart.size()), kMenuStart) << "the menu again, nothing else";
  EXPECT_EQ(CountOf(v.Received(), "These are the following"), 0);
  // The name is put in capitals and filled to 30 characters even when there is nothing to list: 10
  // letters and spaces of the name, then 20 blanks.
  EXPECT_EQ(v.door->Caller.UserName, kOwner + std::string(20, ' '));
}

TEST(RemoveAd, ShowsTheChosenAdAndRemovesItOnY) {
  const auto five = MakeAds(5, "JOHN SMITH", kFakeToday);
  struct Case {
    std::string number;
    std::string answer;
    int removed;  // 0: none
  };
  // A fraction goes to the nearest whole number and a half to the even one, so "2.5" means ad 2
  // and "3.5" means ad 4. Text after the number is ignored, as in "4 please". The confirmation is
  // strict: "yes" and " Y" both keep the ad.
  const Case cases[] = {
      {"3", "Y", 3}, {"1", "y", 1}, {"5", "Y", 5}, {"2.5", "Y", 2}, {"3.5", "y", 4}, {"4 please", "Y", 4},
      {"3", "yes", 0}, {"3", "n", 0}, {"3", "", 0}, {"3", " Y", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number + " " + c.answer);
    Visit v;
    // An older backup is planted first, so that a removal can be seen to replace it and a refusal
    // to leave it alone.
    WriteAds(v, MakeAds(1, "OLD", "01-01-1990"), kAdBackupFileName);
    ASSERT_EQ(RemovalVisit(v, five, {"", c.number, c.answer}), VisitEnd::kHandedBack);

    // Each case that removes nothing asks for ad 3, so that is the ad on show there.
    const int shown = c.removed != 0 ? c.removed : 3;
    AdRecord ad = five[shown - 1];
    std::string view = kClear + "\r\n" + R + "Category: " + W + ad.category + "\r\n\r\n";
    for (const auto& line : ad.lines) view += Y + line + "\r\n";
    view += "\r\n" + R + kConfirm + W + c.answer + "\r\n";
    EXPECT_NE(v.Received().find(kNumberPrompt + c.number + "\r\n" + view + kClear), std::string::npos)
        << "the ad, the question, then the menu";

    std::vector<AdRecord> left = five;
    if (c.removed != 0) left.erase(left.begin() + (c.removed - 1));
    EXPECT_EQ(ReadAds(v), left);
    // After a removal the backup holds the file as it was just before, with all five ads.
    EXPECT_EQ(ReadAds(v, kAdBackupFileName), c.removed != 0 ? five : MakeAds(1, "OLD", "01-01-1990"));
    EXPECT_FALSE(v.FileExists(kAdWorkFileName));
  }
}

TEST(RemoveAd, NumbersThatNameNoOwnAdReturnToTheMenuWithoutShowingAnything) {
  const auto ads = MixedAds();
  // The range is checked before rounding: "0.6" would round to 1 and "6.4" to 6, both the caller's
  // ads, yet both are refused. Ads 3 and 5 belong to others. Ad 2 is listed, but its name is
  // stored in small letters and choosing it is refused.
  for (const std::string number : {"0", "7", "abc", "", "-1", "0.6", "6.4", "3", "5", "2"}) {
    SCOPED_TRACE(number);
    Visit v;
    ASSERT_EQ(RemovalVisit(v, ads, {"", number, "Y"}), VisitEnd::kHandedBack);
    const std::string after = kNumberPrompt + number + "\r\n";
    const auto at = v.Received().find(after);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(v.Received().substr(at + after.size(), kMenuStart.size()), kMenuStart) << "the menu again";
    EXPECT_EQ(CountOf(v.Received(), kConfirm), 0);
    EXPECT_EQ(ReadAds(v), ads);
    // A refused number must not rewrite the file, so no backup appears either.
    EXPECT_FALSE(v.FileExists(kAdBackupFileName));
  }
}

TEST(RemoveAd, TheNameStaysInCapitalsFilledTo30ForTheRestOfTheVisit) {
  Visit v;
  ASSERT_EQ(RemovalVisit(v, MakeAds(1, "ANN", kFakeToday), {"", ""}, "John Smith"), VisitEnd::kHandedBack);
  EXPECT_EQ(v.door->Caller.UserName, "JOHN SMITH" + std::string(20, ' '));
}

TEST(RemoveAd, AnAdChangedByAnotherNodeMeanwhileIsFoundOrLeftAlone) {
  const auto ads = MakeAds(4, "JOHN SMITH", kFakeToday);
  const AdRecord other = MakeAd("ANN", kFakeToday, "Ann's");
  struct Case {
    const char* what;
    std::function<void(AdFile&)> other_node;
    std::vector<AdRecord> after;
  };
  // In each case ad 3 is on the caller's screen when the file changes, and it must be gone at the
  // end without any other ad being lost.
  const Case cases[] = {
      // Ad 3 is now ad 2: the same ad is removed under its new number.
      {"renumbered", [&](AdFile& f) { EXPECT_TRUE(f.Remove(ads[0], 1)); }, {ads[1], ads[3]}},
      // Already gone: nothing more changes.
      {"gone", [&](AdFile& f) { EXPECT_TRUE(f.Remove(ads[2], 3)); }, {ads[0], ads[1], ads[3]}},
      {"appended to", [&](AdFile& f) { f.Append(other); }, {ads[0], ads[1], ads[3], other}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Visit v;
    WriteAds(v, ads);
    v.SetUpRemote();
    // Typing stops at the number, which leaves the door waiting at the question. The Y and Q come
    // only from the callback below, so the change always falls between the question and the
    // answer.
    v.caller().Type("\r" + Answers({"R", "", "3"}));
    std::string backup_by_other;
    // While the caller thinks over the question, another node changes the file.
    v.host.After(10, [&] {
      // A WorkDir and AdFile of its own on the same directory play the other node, separate from
      // those the door uses.
      WorkDir dir(v.dir_.path());
      AdFile file(dir);
      c.other_node(file);
      // Read after the change and before the answer, so it holds the other node's backup and
      // nothing of the door's.
      backup_by_other = v.ReadFile(kAdBackupFileName);
      v.caller().Type(Answers({"Y", "Q"}));
    });
    ASSERT_EQ(v.Run("door.cfg", [](Door& d) { Ads(d).Run(); }), VisitEnd::kHandedBack);
    EXPECT_EQ(ReadAds(v), c.after);
    // Here the ad is no longer in the file, so the door's removal finds nothing to change and must
    // not overwrite the other node's backup.
    if (std::string(c.what) == "gone") {
      EXPECT_EQ(v.ReadFile(kAdBackupFileName), backup_by_other) << "no backup of an unchanged file";
    }
  }
}

}  // namespace
}  // namespace brtr::test
