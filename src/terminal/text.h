// Small text rules the door uses everywhere: numbers as shown, numbers as read, case, fields.
#pragma once

#include <string>
#include <string_view>

namespace brtr {

// A whole number as the door shows and logs it: a blank (a minus sign when negative)
// followed by its digits.
std::string NumberText(long long value);

// The number a text begins with: leading blanks skipped, then an optional sign, digits and
// an optional decimal part; 0 when the text does not begin with a number.
double NumericValue(std::string_view text);

// Letters a to z turned into A to Z; every other byte unchanged.
std::string UpperCase(std::string_view text);

// The text without its control bytes (0 to 31 and 127), so that it shows as glyphs alone
// wherever it goes; code page 437's bytes 128 to 255 are glyphs and stay.
std::string WithoutControls(std::string_view text);

// The text cut to `width` bytes, or filled with blanks on the right up to it.
std::string FitField(std::string_view text, std::size_t width);

// A number rounded to the nearest whole number, a half going to the even neighbour.
long long RoundHalfEven(double value);

}  // namespace brtr
