// Text rules used everywhere: numbers shown and read, case, fields, rounding.
#include "terminal/text.h"

#include <cmath>

namespace brtr {

// The sign takes the place of the blank: 7 gives " 7" and -7 gives "-7".
std::string NumberText(long long value) {
  // Negated as unsigned: the most negative value has no positive one.
  if (value < 0) return "-" + std::to_string(0ULL - static_cast<unsigned long long>(value));
  return " " + std::to_string(value);
}

// "-2.5x" reads 2, adds 5 * 0.1, stops at the x and gives -2.5. A lone sign or point has no digit,
// so `any` stays false and the result is 0.
double NumericValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  double sign = 1;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    if (text[i] == '-') sign = -1;
    ++i;
  }
  double value = 0;
  bool any = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + (text[i] - '0');
    any = true;
    ++i;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    double scale = 0.1;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value += (text[i] - '0') * scale;
      scale /= 10;
      any = true;
      ++i;
    }
  }
  return any ? sign * value : 0.0;
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string WithoutControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where plain char is signed, bytes 128 to 255 are negative and would fall below 32; the cast
    // keeps them as glyphs.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 32 && byte != 127) out.push_back(c);
  }
  return out;
}

std::string FitField(std::string_view text, std::size_t width) {
  std::string out(text.substr(0, width));
  out.resize(width, ' ');
  return out;
}

// nearbyint follows the current rounding mode, by default 2.5 to 2 and 3.5 to 4. The result must
// fit a long long.
long long RoundHalfEven(double value) { return static_cast<long long>(std::nearbyint(value)); }

}  // namespace brtr
