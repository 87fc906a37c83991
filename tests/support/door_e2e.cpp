// What the end-to-end tests share: files, ad records, the sysop's screen as a terminal shows it.
#include "support/door_e2e.h"

#include <ctime>
#include <fstream>
#include <sstream>

namespace brtr::test {

// A file that cannot be opened gives an empty string, the same as an empty file, so a test that
// cares must check that it exists.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Cuts text that is too long and fills text that is too short, so the result has exactly `width`
// bytes.
std::string Pad(std::string_view text, std::size_t width) {
  std::string padded(text.substr(0, width));
  padded.resize(width, ' ');
  return padded;
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Builds the record's bytes by hand from literal widths: 30 + 10 + 70 + 5 * 79 = 505 bytes.
// Missing lines become blanks and lines past the fifth are ignored.
std::string Record(std::string_view user, std::string_view date, std::string_view category,
                   const std::vector<std::string>& lines) {
  std::string bytes = Pad(user, 30) + Pad(date, 10) + Pad(category, 70);
  for (std::size_t i = 0; i < 5; ++i) bytes += Pad(i < lines.size() ? lines[i] : "", 79);
  return bytes;
}

std::string Today() {
  const std::time_t now = std::time(nullptr);
  char text[16];
  // Local time, ten characters and the closing NUL. A test that runs across midnight can see two
  // different dates.
  std::strftime(text, sizeof text, "%m-%d-%Y", std::localtime(&now));
  return text;
}

// Numbers not listed give an empty string, not a failure.
std::string MessageOf(int failure) {
  switch (failure) {
    case 53:
      return "File not found";
    case 61:
      return "Disk full";
    case 64:
      return "Bad file name specified";
    case 70:
      return "Permission denied";
    default:
      return "";
  }
}

std::string StripAnsi(std::string_view bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      // Skips ESC and the bracket, then runs to the final byte, which the loop's own ++i steps
      // over. "\x1b[1;37mHi" gives "Hi"; a sequence cut off at the end is dropped.
      i += 2;
      while (i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7e)) ++i;
      continue;
    }
    text += bytes[i];
  }
  return text;
}

TestTerminal ScreenOf(std::string_view bytes) {
  TestTerminal terminal(30, 100);
  terminal.Feed(bytes);
  return terminal;
}

std::string RowText(const TestTerminal& terminal, int row) {
  std::string text;
  for (int col = 1; col <= 80; ++col) text += static_cast<char>(terminal.At(row, col).ch);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Looks at the finished picture row by row, so text since overwritten, or split across two rows,
// is not found.
bool ScreenHas(std::string_view bytes, std::string_view text) {
  const TestTerminal terminal = ScreenOf(bytes);
  for (int row = 1; row <= 25; ++row) {
    if (RowText(terminal, row).find(text) != std::string::npos) return true;
  }
  return false;
}

bool SysopRowBecomes(PtyProcess& door, int row, const std::string& text) {
  // Each check replays all output so far on a new terminal. The row must match exactly, and `text`
  // must have no trailing blanks because RowText removes them.
  return door.WaitUntil([&] { return RowText(ScreenOf(door.Output(Stream::kSysop)), row) == text; });
}

std::string SysopRows(PtyProcess& door) {
  const TestTerminal terminal = ScreenOf(door.Output(Stream::kSysop));
  std::string rows;
  for (int row = 1; row <= 25; ++row) rows += std::to_string(row) + ": " + RowText(terminal, row) + "\n";
  return rows;
}

// A failed ASSERT only leaves this function, so a caller that must stop has to check for a fatal
// failure itself.
void ToMenu(PtyProcess& door) {
  ASSERT_TRUE(door.WaitFor(Stream::kCaller, " to continue <--")) << door.Output(Stream::kCaller);
  door.WriteCaller("\r");
  ASSERT_TRUE(door.WaitFor(Stream::kCaller, "Enter Choice >>>")) << door.Output(Stream::kCaller);
  ASSERT_EQ(door.ReadExactly(Stream::kCaller, kWhite.size()), std::string(kWhite));
}

std::string ListedNumber(const std::string& listing, std::size_t at) {
  // On the first line rfind gives npos, and npos + 1 is 0, the start of the listing. With `at`
  // just past the number in "  12", the result is "12".
  const std::size_t line_start = listing.rfind('\n', at) + 1;
  std::string number = listing.substr(line_start, at - line_start);
  number.erase(0, number.find_first_not_of(' '));
  return number;
}

// Returns an empty string on success, otherwise what went wrong, so a test can compare with "" and
// see the reason.
std::string QuitToBbs(PtyProcess& door) {
  door.WriteCaller("Q\r");
  if (!door.WaitFor(Stream::kCaller, "Now Returning to BBS\r\n")) return "no hand-back";
  const ExitStatus status = door.WaitExit();
  if (status == ExitedWith(0)) return {};
  std::ostringstream text;
  text << "ended with " << status;
  return text.str();
}

bool SitsStill(PtyProcess& door) {
  std::optional<ProcessUsage> before = door.Usage();
  for (int look = 0; look < 50 && before; ++look) {
    // The condition is never true, so this serves as a pause of 100 ms; 50 looks make about five
    // seconds.
    door.WaitUntil([] { return false; }, std::chrono::milliseconds(100));
    const std::optional<ProcessUsage> now = door.Usage();
    if (!now) return false;
    // The scheduled time is used only when both readings have it; otherwise both sides come from
    // cpu_seconds, so the two measures are never mixed.
    const bool fine = now->scheduled_seconds >= 0 && before->scheduled_seconds >= 0;
    const double used = fine ? now->scheduled_seconds - before->scheduled_seconds : now->cpu_seconds - before->cpu_seconds;
    // Under 5 ms in a look of 100 ms counts as still. Comparing with the previous look, not the
    // first, lets a busy start pass.
    if (used < 0.005) return true;
    before = now;
  }
  return false;
}

}  // namespace brtr::test
