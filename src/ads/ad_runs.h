// What the reading and the changes of brtr.dat share: its records handed over in runs, and an
// ad's date as a count of days, for the purge's test of every ad.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "ads/ad_file.h"

namespace brtr {

// As many records as any ad file can hold: ReadRuns to the end of the file.
inline constexpr std::uint64_t kToTheEnd = UINT64_MAX / AdRecord::kSize;

// Hands the whole records of an ad file to `each` in order, a run of at most kRunRecords at a
// time, up to `limit` records or the end of the file; a trailing piece of a record is left out.
// One buffer serves every run, so reading a file of any size holds one run of it; a small file
// gets a buffer of its own size, not of a whole run. The run's bytes are `each`'s to change
// until it returns (the purge moves the ads that stay together in them).
void ReadRuns(const File& file, std::uint64_t limit, const std::function<void(std::span<char>)>& each);

// Days counted from year 0, every year 360 days long and every month 30.
double DaysSinceYearZero(std::string_view date);
// Whether an ad posted on `posted` has expired on the day `today` days from year 0.
bool ExpiredOn(std::string_view posted, double today);

}  // namespace brtr
