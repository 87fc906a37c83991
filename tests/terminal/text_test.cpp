// Tests of the small text rules: numbers shown and read, case, fields.
#include "terminal/text.h"

#include <climits>

#include <gtest/gtest.h>

namespace brtr {
namespace {

TEST(Text, NumberTextHasABlankOrAMinusSignFirst) {
  EXPECT_EQ(NumberText(45), " 45");
  EXPECT_EQ(NumberText(0), " 0");
  EXPECT_EQ(NumberText(-5), "-5");
  EXPECT_EQ(NumberText(LLONG_MAX), " 9223372036854775807");
  // LLONG_MIN has no positive counterpart in long long, so code that negates the value before
  // printing its digits would overflow here.
  EXPECT_EQ(NumberText(LLONG_MIN), "-9223372036854775808");
}

TEST(Text, NumericValueTakesTheLeadingNumber) {
  struct Case {
    const char* text;
    double value;
  };
  // Leading blanks are skipped but a tab is not, so "\t5" reads as 0. An inner blank ends the
  // number, and "7E" keeps its 7 although no exponent follows.
  const Case cases[] = {{" 45", 45},  {"30", 30},     {"3.5x", 3.5}, {"", 0},   {"abc", 0}, {"  -2", -2},
                        {"7E", 7},    {"1 2", 1},     {".5", 0.5},   {"-", 0},  {"+4", 4},  {"12abc", 12},
                        {"\t5", 0},   {"2400 ", 2400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NumericValue(c.text), c.value);
  }
}

TEST(Text, UpperCaseTouchesOnlyAToZ) {
  // The byte \x82 must pass through unchanged; z is no hex digit, so the escape ends before it.
  EXPECT_EQ(UpperCase("john smith-\x82z"), "JOHN SMITH-\x82Z");
}

TEST(Text, FitFieldCutsOrFills) {
  EXPECT_EQ(FitField("abc", 5), "abc  ");
  EXPECT_EQ(FitField("abcdef", 3), "abc");
  EXPECT_EQ(FitField("", 2), "  ");
}

TEST(Text, HalvesRoundToTheEvenNeighbour) {
  // Both 1.5 and 2.5 give 2, which rounding halves upward would not.
  const std::pair<double, long long> cases[] = {{1.5, 2}, {2.5, 2}, {3.5, 4}, {2.4, 2}, {2.6, 3}, {1, 1}};
  for (const auto& [value, rounded] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(RoundHalfEven(value), rounded);
  }
}

}  // namespace
}  // namespace brtr
