// The ad file and its purge: the input's first byte says whether a work file from a killed
// rewrite lies about, the next ten are today's date, the rest is brtr.dat. After the purge the
// ad file holds whole records only: every unexpired ad of the old file, in its order, and
// nothing else; a second purge on the same day changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ads/ad_file.h"
#include "fuzz_support.h"
#include "platform/files.h"

namespace {

using brtr::AdRecord;
using brtr::fuzz::Scratch;

constexpr std::size_t kToday = 10;

std::vector<std::string_view> WholeRecords(std::string_view bytes) {
  std::vector<std::string_view> records;
  for (std::size_t at = 0; at + AdRecord::kSize <= bytes.size(); at += AdRecord::kSize)
    records.push_back(bytes.substr(at, AdRecord::kSize));
  return records;
}

std::string_view DateOf(std::string_view record) {
  return record.substr(AdRecord::kUserWidth, AdRecord::kDateWidth);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 + kToday) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const bool stale_work_file = (data[0] & 1) != 0;
  const std::string today(input.substr(1, kToday));
  const std::string_view old_file = input.substr(1 + kToday);

  const std::string& path = Scratch::Fresh();
  Scratch::Write(brtr::kAdFileName, old_file);
  // What a rewrite killed halfway leaves: records that must never reach the ad file.
  if (stale_work_file) Scratch::Write(brtr::kAdWorkFileName, std::string(2 * AdRecord::kSize, 'S'));

  const brtr::WorkDir dir(path);
  brtr::AdFile(dir).PurgeExpired(today);
  const std::string purged = Scratch::Read(brtr::kAdFileName);

  std::string expected;
  std::vector<std::string_view> kept;
  for (const std::string_view record : WholeRecords(old_file)) {
    if (brtr::Expired(DateOf(record), today)) continue;
    expected.append(record);
    kept.push_back(record);
  }
  FUZZ_CHECK(purged.size() % AdRecord::kSize == 0);
  FUZZ_CHECK(purged == expected);
  FUZZ_CHECK(!Scratch::Exists(brtr::kAdWorkFileName));
  // An ad posted today is never expired, whatever the date's text.
  FUZZ_CHECK(!brtr::Expired(today, today));

  // The records read back as the ads they are.
  brtr::AdFile ads(dir);
  ads.Open();
  FUZZ_CHECK(ads.Count() == static_cast<int>(kept.size()));
  for (std::size_t n = 1; n <= kept.size(); ++n) {
    const AdRecord ad = ads.Read(static_cast<int>(n));
    FUZZ_CHECK(ad.Bytes() == kept[n - 1]);
    FUZZ_CHECK(!brtr::Expired(ad.date, today));
  }
  ads.Close();

  brtr::AdFile(dir).PurgeExpired(today);
  FUZZ_CHECK(Scratch::Read(brtr::kAdFileName) == purged);
  return 0;
}
