// A caller who stops reading: the door waits for the line without taking the caller's keys,
// and the visit still ends as it would anywhere else.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ads/ads.h"
#include "support/ads_records.h"
#include "support/sysop_keys.h"
#include "support/visit.h"

namespace brtr::test {
namespace {

constexpr int kListings = 30;
constexpr std::size_t kCap = 64 * 1024;
const std::string kAdViewPrompt = "uit to Barterama Menu <--";

// The caller has every ad's category listed again and again, typed ahead: each listing is ten
// pages of twenty (about 20 KB), far more in all than the line's queue holds.
std::string ListingsAgainAndAgain() {
  const std::string pages(10, '\r');
  std::string keys = "\rV\rY\r" + pages + "\r";
  for (int i = 0; i < kListings; ++i) keys += "V\r" + pages + "\r";
  return keys;
}

struct StalledVisit {
  explicit StalledVisit(const std::string& minutes = "45") {
    v.SetUpRemote(RemoteDoorSys("John Smith", minutes));
    WriteAds(v, MakeAds(200, "Someone", kFakeToday));
    v.caller().reading = false;
    v.caller().Type(ListingsAgainAndAgain());
  }
  VisitEnd Run() {
    start_s = v.host.clock.EpochMs() / 1000.0;
    const VisitEnd end = v.Run("door.cfg", [](Door& d) { Ads(d).Run(); });
    ended_after_s = v.host.clock.EpochMs() / 1000.0 - start_s;
    return end;
  }
  Visit v;
  double start_s = 0;
  double ended_after_s = 0;
};

TEST(OutputBacklog, ACallerWhoReadsNothingIsHandedBackAsAnyVisitEnds) {
  // Each notice on a line of its own, then the caller's colours reset for the BBS.
  const std::string idle_notice = "\r\nNo input in 5 minutes! You will now be returned to the BBS.\r\n\x1b[0m";
  struct Case {
    const char* what;
    std::string minutes;  // the caller's time from the drop file
    std::function<void(StalledVisit&)> script;
    VisitEnd end;
    double ended_after_s;  // visit-clock seconds from the start, within a second or two
    // What was still unsent as the line closed: the limit's notice alone, since the stale
    // output was dropped before it; or the stale output with the hand-back after it.
    std::function<void(const std::string& left)> check;
  };
  const std::vector<Case> cases = {
      {"the idle limit, counted from the last byte the caller took", "45", [](StalledVisit&) {},
       VisitEnd::kIdleLimit, 301, [&](const std::string& left) { EXPECT_EQ(left, idle_notice); }},
      {"the caller takes a little now and then: the idle limit moves on", "45",
       [](StalledVisit& s) { s.v.host.After(200, [&s] { s.v.caller().will_take = 100; }); }, VisitEnd::kIdleLimit,
       501, [&](const std::string& left) { EXPECT_EQ(left, idle_notice); }},
      {"the time limit", "3", [](StalledVisit&) {}, VisitEnd::kTimeLimit, 121,
       [](const std::string& left) { EXPECT_EQ(left, "\r\nTIME LIMIT EXCEEDED!\r\n\x1b[0m"); }},
      {"the sysop's F10", "45", [](StalledVisit& s) { s.v.host.After(60, [&s] { s.v.host.SysopSends(kF10); }); },
       VisitEnd::kHandedBack, 60,
       [](const std::string& left) {
         EXPECT_GT(left.size(), kCap);
         EXPECT_NE(left.find("has requested that you "), std::string::npos);
         EXPECT_TRUE(left.ends_with("\r\n" + kHandBack));
       }},
      {"a termination signal", "45", [](StalledVisit& s) { s.v.host.After(30, [&s] { s.v.host.RequestTermination(); }); },
       VisitEnd::kTerminated, 30, [](const std::string& left) { EXPECT_EQ(left.find("Now Returning"), std::string::npos); }},
      {"a hang-up", "45", [](StalledVisit& s) { s.v.host.After(30, [&s] { s.v.caller().carrier = false; }); },
       VisitEnd::kCarrierLost, 30, [](const std::string&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StalledVisit s(c.minutes);
    c.script(s);
    EXPECT_EQ(s.Run(), c.end);
    EXPECT_NEAR(s.ended_after_s, c.ended_after_s, 2);
    c.check(s.v.caller().left_at_close);
    // The caller's keys stayed in the line while the door waited: they cost it no memory.
    EXPECT_LT(s.v.caller().most_unsent, kCap + 8192);
    EXPECT_GT(s.v.caller().to_door.size(), 100u);
    EXPECT_GT(s.v.host.output_waits, 0);
  }
}

TEST(OutputBacklog, ACallerWhoReadsAgainGetsEveryListingWholeAndTheVisitGoesOn) {
  StalledVisit s;
  s.v.host.After(100, [&s] {
    s.v.caller().reading = true;
    s.v.caller().Type("Q\rQ\r");
  });
  EXPECT_EQ(s.Run(), VisitEnd::kHandedBack);
  const std::string& got = s.v.caller().received;
  EXPECT_EQ(CountOf(got, kAdViewPrompt), kListings + 1);
  EXPECT_EQ(CountOf(got, "Ad 200 "), kListings + 1);
  EXPECT_TRUE(got.ends_with(kHandBack));
  EXPECT_EQ(s.v.caller().dropped, 0u);
  EXPECT_LT(s.v.caller().most_unsent, kCap + 8192);
}

TEST(OutputBacklog, WhileTheCallerTakesNothingTheSysopsHotKeysAreServedAndAPagePauseWaitsForNobody) {
  // Twenty lines, then output the caller never takes: F10's lines pass the end of the page,
  // whose pause would wait for the stalled caller's Enter.
  Visit v;
  v.SetUpRemote();
  v.caller().reading = false;
  // F2's statistics wait for the sysop's key, then F10 hands the caller back.
  v.host.After(10, [&] { v.host.SysopSends(kF2); });
  v.host.After(20, [&] { v.host.SysopTypes(" "); });
  v.host.After(30, [&] { v.host.SysopSends(kF10); });
  const long long start_ms = v.host.clock.EpochMs();
  const VisitEnd end = v.Run("door.cfg", [](Door& d) {
    for (int i = 0; i < 20; ++i) {
      d.Term.OutText = "line";
      d.Term.ShowWhite();
      d.Term.EndLine();
    }
    for (;;) d.Term.SendRemote(std::string(1000, 'x'));
  });
  EXPECT_EQ(end, VisitEnd::kHandedBack);
  EXPECT_NEAR((v.host.clock.EpochMs() - start_ms) / 1000.0, 30, 2);
  EXPECT_TRUE(v.caller().left_at_close.ends_with("\r\n" + kHandBack));
  EXPECT_EQ(CountOf(v.caller().left_at_close, "to continue <--"), 0);
  EXPECT_LT(v.caller().most_unsent, kCap + 8192);
}

}  // namespace
}  // namespace brtr::test
