// Ads for tests: making records and putting them into, or reading them out of, brtr.dat.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ads/ad_file.h"
#include "support/visit.h"

namespace brtr::test {

// The in-memory clock's date when a test has not set it.
inline constexpr const char* kFakeToday = "06-15-1994";

// An ad with every field fitted to its width; description lines not given are blank.
AdRecord MakeAd(std::string_view user, std::string_view date, std::string_view category,
                const std::vector<std::string>& lines = {});
// `count` ads of one user and date whose categories are "<prefix>1", "<prefix>2", ...
std::vector<AdRecord> MakeAds(int count, std::string_view user, std::string_view date,
                              std::string_view prefix = "Ad ");

// The ads as the bytes of an ad file.
std::string AdBytes(const std::vector<AdRecord>& ads);
// The whole records of an ad file's bytes; a trailing piece is reported as a test failure.
std::vector<AdRecord> AdsFromBytes(std::string_view bytes);

// brtr.dat (or another file of ad records) in a directory, or in a visit's directory.
void WriteAds(const std::string& dir, const std::vector<AdRecord>& ads,
              const std::string& name = kAdFileName);
void WriteAds(const Visit& visit, const std::vector<AdRecord>& ads, const std::string& name = kAdFileName);
std::vector<AdRecord> ReadAds(const std::string& dir, const std::string& name = kAdFileName);
std::vector<AdRecord> ReadAds(const Visit& visit, const std::string& name = kAdFileName);

// The categories of the ads without their trailing blanks, for comparing order at a glance.
std::vector<std::string> Categories(const std::vector<AdRecord>& ads);

}  // namespace brtr::test
