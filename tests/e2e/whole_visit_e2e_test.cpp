// One whole visit (title, menu, post, browse, remove, instructions, quit) as a caller on a pty
// makes it, compared byte for byte with the caller's bytes recorded in tests/e2e/golden: how the
// door gathers and sends its output may change, what the caller receives may not.
//
// BRTR_RECORD_GOLDEN=<file> writes the caller's bytes there instead of comparing them.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/door_e2e.h"

namespace brtr::test {
namespace {

namespace fs = std::filesystem;

// Where today's date stands in the recording.
constexpr std::string_view kDateMark = "{date}";

// The visit: each step's keys are typed once the caller has received its text.
struct Step {
  std::string_view after;
  std::string_view keys;
};
constexpr Step kVisit[] = {
    {" to continue <--", "\r"},
    {"Enter Choice >>>", "A\r"},
    {"Category: ", "Rocking chair, oak\r"},
    {"----:---]", "Hardly used, no scratches.\r"},
    {"\r\n", "Pick it up in Springfield.\r"},
    {"\r\n", "-DONE\r"},
    {"Is this what you want? (Y/n): ", "Y\r"},
    {"Enter Choice >>>", "V\r"},
    {"(Y/n)", "Y\r"},
    {" to continue <--", "\r"},
    {"Return for First: ", "\r"},
    {"uit to Barterama Menu <--", "N\r"},
    {"uit to Barterama Menu <--", "Q\r"},
    {"Enter Choice >>>", "R\r"},
    {" to continue <--", "\r"},
    {"Enter ad to remove: ", "2\r"},
    {"(y/N): ", "Y\r"},
    {"Enter Choice >>>", "I\r"},
    {" to continue <--", "\r"},
    {"Enter Choice >>>", "Q\r"},
};

std::string WithDateMarks(std::string bytes, const std::string& today) {
  for (std::size_t at = bytes.find(today); at != std::string::npos; at = bytes.find(today, at)) {
    bytes.replace(at, today.size(), kDateMark);
  }
  return bytes;
}

TEST(WholeVisitE2e, TheCallerReceivesExactlyTheRecordedBytes) {
  DoorDir dir;
  // One ad of someone else's, so the list and the removal list differ.
  const std::string today = Today();
  WriteFile(dir.Path("brtr.dat"), Record("ANOTHER CALLER", today, "Bicycle, red", {"Ten speeds.", "Call after six."}));
  PtyProcess door(dir.Options({"door.cfg"}, CallerLine::kPty));
  for (const Step& step : kVisit) {
    ASSERT_TRUE(door.WaitFor(Stream::kCaller, step.after)) << "waiting for " << step.after << " after:\n"
                                                          << door.Unread(Stream::kCaller);
    door.WriteCaller(step.keys);
  }
  ASSERT_TRUE(door.WaitFor(Stream::kCaller, "Now Returning to BBS"));
  ASSERT_EQ(door.WaitExit(), ExitedWith(0));
  const std::string got = WithDateMarks(door.Output(Stream::kCaller), today);

  const fs::path golden = fs::path(BARTERAMA_SOURCE_DIR) / "tests/e2e/golden/whole_visit.caller";
  if (const char* record = std::getenv("BRTR_RECORD_GOLDEN"); record != nullptr && *record != '\0') {
    WriteFile(record, got);
    GTEST_SKIP() << "recorded to " << record;
  }
  const std::string want = ReadFile(golden);
  ASSERT_FALSE(want.empty()) << golden << " is missing";
  if (got != want) {
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    FAIL() << "the caller's bytes differ from byte " << at << " on: got "
           << testing::PrintToString(got.substr(at > 40 ? at - 40 : 0, 120)) << ", recorded "
           << testing::PrintToString(want.substr(at > 40 ? at - 40 : 0, 120));
  }
}

}  // namespace
}  // namespace brtr::test
