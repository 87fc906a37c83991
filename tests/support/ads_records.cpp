// Ads for tests: making records and putting them into, or reading them out of, brtr.dat.
#include "support/ads_records.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "terminal/text.h"

namespace brtr::test {

AdRecord MakeAd(std::string_view user, std::string_view date, std::string_view category,
                const std::vector<std::string>& lines) {
  AdRecord ad;
  ad.user = FitField(user, AdRecord::kUserWidth);
  ad.date = FitField(date, AdRecord::kDateWidth);
  ad.category = FitField(category, AdRecord::kCategoryWidth);
  // Lines beyond kLines are dropped without a failure; lines not given keep what a new AdRecord
  // holds.
  for (std::size_t i = 0; i < lines.size() && i < AdRecord::kLines; ++i)
    ad.lines[i] = FitField(lines[i], AdRecord::kLineWidth);
  return ad;
}

// Numbering starts at 1, so a count of 3 with the prefix "Ad " gives "Ad 1", "Ad 2" and "Ad 3". A
// count of 0 gives an empty list.
std::vector<AdRecord> MakeAds(int count, std::string_view user, std::string_view date,
                              std::string_view prefix) {
  std::vector<AdRecord> ads;
  for (int i = 1; i <= count; ++i) ads.push_back(MakeAd(user, date, std::string(prefix) + std::to_string(i)));
  return ads;
}

// Records follow one another without separators, which is why AdsFromBytes can split them by size
// alone.
std::string AdBytes(const std::vector<AdRecord>& ads) {
  std::string bytes;
  for (const auto& ad : ads) bytes += ad.Bytes();
  return bytes;
}

std::vector<AdRecord> AdsFromBytes(std::string_view bytes) {
  // EXPECT rather than ASSERT: the failure is recorded and the whole records are still returned.
  EXPECT_EQ(bytes.size() % AdRecord::kSize, 0u) << "the ad file ends in a piece of a record";
  std::vector<AdRecord> ads;
  for (std::size_t at = 0; at + AdRecord::kSize <= bytes.size(); at += AdRecord::kSize)
    ads.push_back(AdRecord::FromBytes(bytes.substr(at, AdRecord::kSize)));
  return ads;
}

void WriteAds(const std::string& dir, const std::vector<AdRecord>& ads, const std::string& name) {
  // An existing file is replaced, not appended to; an empty list leaves an empty file.
  std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
  out << AdBytes(ads);
}

void WriteAds(const Visit& visit, const std::vector<AdRecord>& ads, const std::string& name) {
  WriteAds(visit.dir_.path(), ads, name);
}

std::vector<AdRecord> ReadAds(const std::string& dir, const std::string& name) {
  std::ifstream in(dir + "/" + name, std::ios::binary);
  // A missing file fails the test here and then reads as no ads.
  EXPECT_TRUE(in.is_open()) << name << " is missing";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return AdsFromBytes(bytes.str());
}

std::vector<AdRecord> ReadAds(const Visit& visit, const std::string& name) {
  return ReadAds(visit.dir_.path(), name);
}

std::vector<std::string> Categories(const std::vector<AdRecord>& ads) {
  std::vector<std::string> texts;
  for (const auto& ad : ads) {
    std::string text = ad.category;
    // For an all-blank category the search gives npos, and npos + 1 is 0, so the whole text is
    // erased.
    text.erase(text.find_last_not_of(' ') + 1);
    texts.push_back(text);
  }
  return texts;
}

}  // namespace brtr::test
