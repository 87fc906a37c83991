// Parses and checks brtrnet.cfg; every problem names the file and the line it is on.
#include "ftn/settings.h"

#include <array>

#include "platform/failure.h"
#include "terminal/text.h"

namespace brtr::ftn {
namespace {

// Blank and "#" lines count toward this too. Both readers take in one line more than this, so that
// ParseNetSettings can tell a file that is too long from one that just fits.
constexpr std::size_t kMostLines = 1000;
constexpr std::size_t kMostTagLength = 60;
constexpr std::size_t kMostPathLength = 4096;
// What a problem shows of a value from the file: its bytes as glyphs only, and not too many.
constexpr std::size_t kShownValue = 60;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A CR goes only from the end, which lets the lines of a CR LF file pass the control character
// check. The result is a view into the caller's text and must not outlive it.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

std::string Shown(std::string_view value) {
  std::string shown = WithoutControls(value.substr(0, kShownValue));
  if (value.size() > kShownValue) shown += "...";
  return "\"" + shown + "\"";
}

// The cast matters where char is signed: without it bytes from 128 up would be negative and
// refused as controls.
bool Printable(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) return false;
  }
  return true;
}

bool ValidTag(std::string_view tag) {
  if (tag.empty() || tag.size() > kMostTagLength) return false;
  for (const char c : tag)
    if (c <= ' ' || c > '~') return false;
  return true;
}

// The order must match kKeyNames, as a key indexes both that array and seen_on. kKeys is the count
// and also stands for a keyword not found.
enum Key { kArea, kAddress, kOrigin, kMessages, kKeys };
constexpr std::array<const char*, kKeys> kKeyNames = {"Area", "Address", "Origin", "Messages"};

}  // namespace

ParsedSettings ParseNetSettings(const std::vector<std::string>& lines, std::string_view file_name) {
  ParsedSettings parsed;
  const std::string file(file_name);
  const auto fail = [&](std::size_t line, const std::string& what) {
    parsed.problem = file + (line > 0 ? " line " + std::to_string(line) : std::string()) + ": " + what;
    return parsed;
  };
  if (lines.size() > kMostLines) return fail(0, "more than " + std::to_string(kMostLines) + " lines");
  // The line each key was set on; 0 can mean "not yet" because line numbers start at 1.
  std::array<std::size_t, kKeys> seen_on{};
  NetSettings s;
  std::size_t origin_line = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t number = i + 1;
    const std::string_view line = Trimmed(lines[i]);
    // A "#" further along a line is part of the value, not the start of a remark.
    if (line.empty() || line.front() == '#') continue;
    std::size_t end = 0;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    const std::string keyword = UpperCase(line.substr(0, end));
    const std::string_view value = Trimmed(line.substr(end));
    int key = kKeys;
    for (int k = 0; k < kKeys; ++k)
      if (keyword == UpperCase(kKeyNames[k])) key = k;
    if (key == kKeys) return fail(number, "unknown setting " + Shown(line.substr(0, end)));
    const std::string name = kKeyNames[key];
    if (seen_on[key] != 0) return fail(number, name + " is set already on line " + std::to_string(seen_on[key]));
    seen_on[key] = number;
    if (value.empty()) return fail(number, name + " has no value");
    // A tab between keyword and value was trimmed away above, but one inside the value is refused
    // here.
    if (!Printable(value)) return fail(number, name + " holds a control character");
    switch (key) {
      case kArea:
        if (!ValidTag(value))
          return fail(number, "Area " + Shown(value) + " is no area tag (1 to 60 characters, no blanks)");
        s.area = value;
        break;
      case kAddress: {
        const auto address = ParseAddress(value);
        if (!address) return fail(number, "Address " + Shown(value) + " is not zone:net/node[.point]");
        s.address = *address;
        break;
      }
      case kOrigin:
        s.origin = value;
        // The length can't be checked yet: the address it shares the line with may come further
        // down. The line number is kept for that later problem.
        origin_line = number;
        break;
      case kMessages:
        if (value.size() > kMostPathLength) return fail(number, "Messages is longer than a path can be");
        s.messages = value;
        break;
    }
  }
  for (int k = 0; k < kKeys; ++k)
    if (seen_on[k] == 0) return fail(0, std::string("no ") + kKeyNames[k] + " setting");
  // " * Origin: " + text + " (" + address + ")" fits an origin line.
  const std::size_t room = kOriginLineWidth - 11 - 3 - s.address.Text().size();
  // An address text of 8 characters leaves 79 - 11 - 3 - 8 = 65, so an origin of 66 is refused.
  if (s.origin.size() > room)
    return fail(origin_line, "Origin is " + std::to_string(s.origin.size()) + " characters long; with this address at most " +
                                 std::to_string(room) + " fit the origin line");
  parsed.settings = std::move(s);
  return parsed;
}

ParsedSettings ParseNetSettingsText(std::string_view text, std::string_view file_name) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = text.find('\n', at);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    lines.emplace_back(text.substr(at, stop - at));
    // A last line without LF puts this one past the end, which ends the loop. A text ending in LF
    // gives no extra empty line.
    at = stop + 1;
    if (lines.size() > kMostLines) break;
  }
  return ParseNetSettings(lines, file_name);
}

LoadedSettings LoadNetSettings(const WorkDir& dir, const std::string& path, bool absent_is_off) {
  LoadedSettings loaded;
  std::vector<std::string> lines;
  try {
    lines = ReadTextLines(dir, path, kMostLines + 1);
  } catch (const DoorFailure& failed) {
    // Only a missing file can mean off; any other read failure is a broken network, even with
    // absent_is_off.
    if (failed.number == failure::kFileNotFound && absent_is_off) return loaded;
    loaded.state = NetState::kBroken;
    loaded.problem = path + ": " + FailureName(failed.number);
    return loaded;
  }
  ParsedSettings parsed = ParseNetSettings(lines, path);
  if (!parsed.settings) {
    loaded.state = NetState::kBroken;
    loaded.problem = parsed.problem;
    return loaded;
  }
  loaded.state = NetState::kOn;
  loaded.settings = std::move(*parsed.settings);
  return loaded;
}

}  // namespace brtr::ftn
