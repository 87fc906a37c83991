// The fault suite: the built door started on real ptys for every kind of bad input and hostile
// condition a board can give it, each row saying what the door must do. Bad configuration and
// drop files of every kind, a damaged or misplaced ad file, full disks at every write, every
// signal with several nodes posting, and a caller or a sysop's terminal that stops reading.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/binary_for_anyone.h"
#include "support/door_e2e.h"
#include "support/file_conditions.h"
#include "support/kill_trial.h"

namespace brtr::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMenuPrompt = "Enter Choice >>>";
constexpr std::string_view kTitlePause = " to continue <--";
constexpr std::string_view kHandBackLine = "Now Returning to BBS\r\n";
constexpr const char* kCaller = "John Q. Public";
constexpr const char* kUnlogged = "door.ERR could not be written: this failure is not logged.";
// How the sysop's line on standard error begins.
const std::string kSysopNote = "barterama: ERROR ";

// ---------------------------------------------------------------------------------------------
// What a row says the door must do.

struct Must {
  enum class End {
    kGoesOn,     // the visit reaches the menu; the caller quits; exit status 0, nothing logged
    kFails,      // failure `failure` at stage `stage`: reported, logged, handed back; exit status 1
    kTimeLimit,  // the caller's time is up at once: "TIME LIMIT EXCEEDED!", exit status 0
    kLocal,      // a local visit: the title on the sysop's screen only, nothing to the caller
  };
  End end = End::kGoesOn;
  int failure = 0;
  int stage = 0;
  bool logged = true;  // the failure's line reaches door.ERR
};

Must GoesOn() { return Must{}; }
Must Fails(int failure, int stage) { return Must{Must::End::kFails, failure, stage, true}; }
Must FailsUnlogged(int failure, int stage) { return Must{Must::End::kFails, failure, stage, false}; }
Must TimeLimit() { return Must{Must::End::kTimeLimit}; }
Must Local() { return Must{Must::End::kLocal}; }


std::string Describe(const Must& must) {
  switch (must.end) {
    case Must::End::kGoesOn:
      return "the visit goes on to the menu and the quit, exit 0";
    case Must::End::kTimeLimit:
      return "the time limit ends the visit at once, exit 0";
    case Must::End::kLocal:
      return "a local visit, nothing to the caller, exit 0";
    case Must::End::kFails:
      break;
  }
  const std::string message = MessageOf(must.failure);
  return "failure " + std::to_string(must.failure) + " at stage " + std::to_string(must.stage) +
         (message.empty() ? ", no message" : ", \"" + message + "\"") +
         (must.logged ? ", logged" : ", not logged (said on the sysop's screen)") + ", handed back, exit 1" +
         (must.stage < 9 ? ", nothing to the caller" : "");
}

// ---------------------------------------------------------------------------------------------
// Drop files of the three kinds.

// A WILDCAT drop file of 30 lines for a caller on COM1 at speed code 0 (2400 bps), in colour,
// with 45 minutes; each change replaces one line (numbered from 1).
std::string WildcatText(std::vector<std::pair<int, std::string>> changes = {}) {
  std::vector<std::string> all(30);
  const std::vector<std::pair<int, std::string>> base = {{1, kCaller}, {2, "0"}, {5, "45"}, {6, "COLOR"},
                                                         {27, "8"},    {28, ""}, {29, "COM1"}};
  for (const auto& [n, text] : base) all.at(n - 1) = text;
  for (const auto& [n, text] : changes) all.at(n - 1) = text;
  return CrLfLines(all);
}

// A DOOR.SYS for John Q. Public on COM1 at 2400 bps, 8N1, colour (GR), 45 minutes; each change
// replaces one line (numbered from 1) or adds it.
std::string DoorSysWith(std::vector<std::pair<int, std::string>> changes) {
  std::vector<std::pair<int, std::string>> lines = {{1, "COM1:"}, {2, "2400"}, {3, "8"},  {10, kCaller},
                                                    {14, "SECRET"}, {19, "45"},  {20, "GR"}};
  for (const auto& change : changes) {
    bool replaced = false;
    for (auto& line : lines) {
      if (line.first == change.first) {
        line.second = change.second;
        replaced = true;
      }
    }
    if (!replaced) lines.push_back(change);
  }
  return DoorSysText(lines);
}

// A 128-byte record in the PCBOARD.SYS layout: colour, 2400 bps, COM1, 45 minutes.
struct RecordDrop {
  char graphics = 'Y';
  std::string speed = "2400 ";
  std::string name = kCaller;
  int minutes = 45;
  char port = '1';
  std::string Bytes() const {
    std::string bytes(128, ' ');
    bytes[11] = graphics;
    bytes.replace(13, 5, Pad(speed, 5));
    bytes.replace(84, 25, Pad(name, 25));
    const auto m = static_cast<std::uint16_t>(static_cast<std::int16_t>(minutes));
    bytes[109] = static_cast<char>(m & 0xFF);
    bytes[110] = static_cast<char>(m >> 8);
    bytes[125] = port;
    return bytes;
  }
};

// Bytes 128-255 over and over, with a line end now and then: no digit, no slash, no NUL.
std::string Garbage(std::size_t size, bool line_ends) {
  std::string bytes;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> high(128, 255);
  for (std::size_t i = 0; i < size; ++i) {
    bytes += line_ends && i % 61 == 60 ? '\n' : static_cast<char>(high(rng));
  }
  return bytes;
}

// A caller's name that is all control: clear screen, bell, NUL, carriage return, a title
// change, cursor moves.
constexpr char kHostileNameBytes[] = "Evil\x1b[2J\x07Name\0X\rY\x1b]0;owned\x07\x1b[5;5H\x9b" "1m";
const std::string kHostileName(kHostileNameBytes, sizeof kHostileNameBytes - 1);
// The same name as the door keeps it: the control bytes gone, code page 437's 0x9B kept.
const std::string kHostileNameShown = "Evil[2JNameXY]0;owned[5;5H\x9b" "1m";

// ---------------------------------------------------------------------------------------------
// A row and the run that checks it.

struct Row {
  using Setup = std::function<void(DoorDir&, ProcessOptions&)>;
  using Step = std::function<void(PtyProcess&, DoorDir&)>;
  Row(std::string what, Setup setup, Must must, bool other_user = false, std::function<void(PtyProcess&)> at_start = nullptr,
      Step at_menu = nullptr, Step after = nullptr)
      : what(std::move(what)), setup(std::move(setup)), must(must), other_user(other_user),
        at_start(std::move(at_start)), at_menu(std::move(at_menu)), after(std::move(after)) {}

  std::string what;
  // Writes what the row is about into the door's directory (after the default files, which
  // are a configuration door.cfg, DOOR.SYS for John Q. Public in colour on COM1, 45 minutes).
  Setup setup;
  Must must;
  // Runs as another Unix user, on stdio (root reads and writes everything).
  bool other_user;
  // While the door starts, before the title is awaited.
  std::function<void(PtyProcess&)> at_start;
  // At the menu prompt: the caller's work, ending at the menu again unless it makes the failure
  // the row is about.
  Step at_menu;
  // Once the door has ended.
  Step after;
};

// Thrown by a row's setup that cannot be set up here.
struct SkipRow {
  std::string why;
};

// The door's directory and every file in it go to user A; its own mode stays.
void HandOverToUserA(const DoorDir& dir) {
  ASSERT_EQ(::chown(dir.dir.path().c_str(), kUserA, kGroupOfA), 0);
  for (const auto& entry : fs::directory_iterator(dir.dir.path())) {
    ASSERT_EQ(::lchown(entry.path().c_str(), kUserA, kGroupOfA), 0) << entry.path();
  }
}

testing::AssertionResult Arrives(PtyProcess& door, std::string_view text) {
  if (door.WaitFor(Stream::kCaller, text)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "waiting for \"" << text << "\"; the caller got:\n"
                                     << door.Output(Stream::kCaller) << "\nthe sysop's screen:\n"
                                     << SysopRows(door);
}

bool SysopSees(PtyProcess& door, std::string_view text) {
  return door.WaitUntil([&] { return ScreenHas(door.Output(Stream::kSysop), text); });
}

// The rows of the sysop's screen that hold anything, in order.
std::vector<std::string> NonEmptyRows(const std::string& bytes) {
  const TestTerminal screen = ScreenOf(bytes);
  std::vector<std::string> rows;
  for (int row = 1; row <= 25; ++row) {
    if (!RowText(screen, row).empty()) rows.push_back(RowText(screen, row));
  }
  return rows;
}

void CheckLog(const Must& must, const std::string& before, const std::string& now) {
  if (must.end != Must::End::kFails || !must.logged) {
    EXPECT_EQ(now, before) << "door.ERR changed";
    return;
  }
  ASSERT_TRUE(now.starts_with(before)) << "door.ERR was not appended to";
  const std::string line = now.substr(before.size());
  const std::regex form("The Barterama Door ERROR " + std::to_string(must.failure) + " at line " +
                        std::to_string(must.stage) + " on [01][0-9]-[0-3][0-9]-[0-9]{4} at [0-2][0-9]:[0-5][0-9]:[0-5][0-9]\r\n");
  EXPECT_TRUE(std::regex_match(line, form)) << "logged: " << line;
}

void Check(const Row& row) {
  SCOPED_TRACE(row.what + ": " + Describe(row.must));
  if (row.other_user && !CanBecomeOtherUsers()) {
    std::cout << "[ SKIPPED ] " << row.what << ": needs root to run the door as another user\n";
    return;
  }
  DoorDir dir;
  ProcessOptions options = dir.Options({"door.cfg"}, CallerLine::kPty);
  try {
    if (row.setup) row.setup(dir, options);
  } catch (const SkipRow& skip) {
    std::cout << "[ SKIPPED ] " << row.what << ": " << skip.why << "\n";
    return;
  }
  if (row.other_user) {
    HandOverToUserA(dir);
    options.uid = static_cast<int>(kUserA);
    options.gid = static_cast<int>(kGroupOfA);
    options.argv.front() = BinaryForAnyone(options.argv.front());
    // The caller's pty belongs to root: the other user's door gets its caller on stdio.
    options.caller = CallerLine::kStdio;
  }
  const bool stdio = options.caller == CallerLine::kStdio;
  const fs::path log_path = dir.Path("door.ERR");
  const std::string log_before = fs::is_regular_file(log_path) ? ReadFile(log_path) : "";

  PtyProcess door(options);
  if (row.at_start) row.at_start(door);
  const Must& must = row.must;
  const auto to_menu = [&]() -> bool {
    const testing::AssertionResult title = Arrives(door, kTitlePause);
    EXPECT_TRUE(title);
    if (!title) return false;
    door.WriteCaller("\r");
    const testing::AssertionResult menu = Arrives(door, kMenuPrompt);
    EXPECT_TRUE(menu);
    return menu;
  };
  switch (must.end) {
    case Must::End::kGoesOn:
      if (!to_menu()) break;
      if (row.at_menu) row.at_menu(door, dir);
      door.WriteCaller("Q\r");
      EXPECT_TRUE(Arrives(door, kHandBackLine));
      break;
    case Must::End::kFails:
      // A failure at the menu comes from the caller's work there; any other comes by itself.
      if (row.at_menu && to_menu()) row.at_menu(door, dir);
      break;
    case Must::End::kTimeLimit:
      EXPECT_TRUE(Arrives(door, "TIME LIMIT EXCEEDED!"));
      break;
    case Must::End::kLocal:
      EXPECT_TRUE(SysopSees(door, kTitlePause)) << SysopRows(door);
      door.WriteSysop("\r");
      EXPECT_TRUE(SysopSees(door, kMenuPrompt)) << SysopRows(door);
      door.WriteSysop("Q\r");
      break;
  }

  const ExitStatus status = door.WaitExit();
  EXPECT_FALSE(status.timed_out) << "the door hung:\n" << SysopRows(door);
  EXPECT_EQ(status, ExitedWith(must.end == Must::End::kFails ? 1 : 0));
  const std::string& caller = door.Output(Stream::kCaller);
  // The door's screen, and after it (on standard error, once the terminal is put back) the
  // failure's line for the sysop.
  const std::string& sysop_terminal = door.Output(Stream::kSysop);
  const std::size_t note_at = sysop_terminal.find(kSysopNote);
  const std::string sysop = sysop_terminal.substr(0, note_at);
  const std::string note = note_at == std::string::npos ? "" : sysop_terminal.substr(note_at);
  if (!stdio) {
    const std::optional<TtyModes> modes = door.SysopModesNow();
    ASSERT_TRUE(modes);
    EXPECT_TRUE(*modes == door.SysopModesAtStart()) << "the sysop's terminal was not put back";
    // The renderer draws glyphs and its own few sequences, nothing from any file.
    const std::vector<std::string> errors = ScreenOf(sysop).Errors();
    EXPECT_TRUE(errors.empty()) << errors.front();
    if (must.end == Must::End::kFails) {
      // One line naming the failure, in printable text whatever bytes its path holds.
      EXPECT_TRUE(note.starts_with(kSysopNote + std::to_string(must.failure) + " (")) << note;
      EXPECT_TRUE(note.ends_with("\r\n")) << note;
      EXPECT_EQ(note.find_first_of("\n"), note.size() - 1) << note;
      EXPECT_TRUE(std::all_of(note.begin(), note.end() - 2, [](char c) { return c >= 0x20 && c < 0x7f; })) << note;
    } else {
      EXPECT_EQ(note, "");
    }
  } else {
    // Standard error is the caller's terminal's here: the sysop's line goes to syslog alone.
    EXPECT_EQ(door.Output(Stream::kErrors).find(kSysopNote), std::string::npos) << door.Output(Stream::kErrors);
  }
  CheckLog(must, log_before, fs::is_regular_file(log_path) ? ReadFile(log_path) : "");

  const std::string message = must.end == Must::End::kFails ? MessageOf(must.failure) : "";
  if (must.end == Must::End::kFails && must.stage < 9) {
    // Before the line is open nothing reaches the caller.
    EXPECT_EQ(caller, "");
    if (!stdio) {
      std::vector<std::string> report;
      if (!message.empty()) report.push_back(message);
      if (!must.logged) report.push_back(kUnlogged);
      report.push_back("Closing The Barterama Door");
      report.push_back("Now Returning to BBS");
      EXPECT_EQ(NonEmptyRows(sysop), report) << SysopRows(door);
    }
  } else if (must.end == Must::End::kFails) {
    if (!message.empty()) {
      EXPECT_NE(caller.find(message + "\r\n"), std::string::npos) << caller;
    }
    EXPECT_NE(caller.find("Closing "), std::string::npos) << caller;
    EXPECT_NE(caller.rfind(kHandBackLine), std::string::npos) << caller;
    if (!stdio) {
      if (!message.empty()) {
        EXPECT_TRUE(ScreenHas(sysop, message)) << SysopRows(door);
      }
      EXPECT_EQ(ScreenHas(sysop, kUnlogged), !must.logged) << SysopRows(door);
      EXPECT_TRUE(ScreenHas(sysop, "Now Returning to BBS")) << SysopRows(door);
    }
  }
  if (must.end == Must::End::kFails && message.empty()) {
    for (const int known : {53, 61, 64, 70}) {
      EXPECT_EQ(caller.find(MessageOf(known)), std::string::npos) << caller;
    }
  }
  if (must.end == Must::End::kLocal) {
    EXPECT_EQ(caller, "");
  }
  if (row.after) row.after(door, dir);
}

void CheckAll(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    Check(row);
    if (testing::Test::HasFatalFailure()) return;
  }
}

// ---------------------------------------------------------------------------------------------
// Pieces of rows.

std::function<void(DoorDir&, ProcessOptions&)> Writes(const std::string& name, const std::string& bytes) {
  return [=](DoorDir& dir, ProcessOptions&) { WriteFile(dir.Path(name), bytes); };
}

std::function<void(DoorDir&, ProcessOptions&)> Config(const std::string& drop_path, const std::string& kind,
                                                      const std::string& drop_bytes,
                                                      const std::string& port_speed = "NO") {
  return [=](DoorDir& dir, ProcessOptions&) {
    WriteFile(dir.Path("door.cfg"),
              ConfigText("Test BBS", drop_path, kind, port_speed, "bulletin.txt", "bulletin.ans"));
    WriteFile(dir.Path(drop_path), drop_bytes);
  };
}

// `name` is no file but a directory, a FIFO nobody writes to, or a file nobody may read.
enum class Oddity { kDirectory, kFifo, kUnreadable };
std::function<void(DoorDir&, ProcessOptions&)> Odd(const std::string& name, Oddity oddity) {
  return [=](DoorDir& dir, ProcessOptions&) {
    const std::string path = dir.Path(name).string();
    fs::remove(path);
    switch (oddity) {
      case Oddity::kDirectory:
        fs::create_directory(path);
        break;
      case Oddity::kFifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
        break;
      case Oddity::kUnreadable:
        WriteFile(path, "this is never read\r\n");
        ASSERT_EQ(::chmod(path.c_str(), 0), 0);
        break;
    }
  };
}

std::function<void(DoorDir&, ProcessOptions&)> Then(std::function<void(DoorDir&, ProcessOptions&)> first,
                                                    std::function<void(DoorDir&, ProcessOptions&)> second) {
  return [=](DoorDir& dir, ProcessOptions& options) {
    first(dir, options);
    second(dir, options);
  };
}

// The caller posts an ad, typed ahead, and is back at the menu.
void PostAd(PtyProcess& door, const std::string& category, const std::string& line) {
  door.WriteCaller("A\r" + category + "\r" + line + "\r-DONE\rY\r");
  EXPECT_TRUE(Arrives(door, kMenuPrompt));
}

// The caller gets as far as the approval question of an ad, then `before_yes` runs, then the
// caller answers "Y".
void PostAdWith(PtyProcess& door, const std::string& category, const std::function<void()>& before_yes) {
  door.WriteCaller("A\r" + category + "\rfirst line\r-DONE\r");
  ASSERT_TRUE(Arrives(door, "Is this what you want? (Y/n): "));
  before_yes();
  door.WriteCaller("Y\r");
}

std::string AdsOf(const DoorDir& dir) { return ReadFile(dir.Path("brtr.dat")); }

std::string TodaysAds(int count, const std::string& user = "SOMEONE ELSE") {
  std::string ads;
  for (int i = 1; i <= count; ++i) ads += Record(user, Today(), "Ad " + std::to_string(i), {"line of ad " + std::to_string(i)});
  return ads;
}

// The ads of TodaysAds after one ad of last year's: a start's purge must rewrite the file.
std::string WithAnExpiredAd(const std::string& ads) {
  return Record("SOMEONE ELSE", "01-01-1990", "Expired", {"long gone"}) + ads;
}

// The record the door saves for John Q. Public's ad; the date is the one it carries.
std::string JohnsRecord(const std::string& saved, const std::string& category, const std::string& line) {
  return Record(Upper(kCaller), saved.size() >= 40 ? saved.substr(30, 10) : Today(), category, {line});
}

// A visit whose status row must show the caller's name as `name`, glyph for glyph, and which
// posts an ad that carries the name as the ad file's user field holds it.
std::function<void(PtyProcess&, DoorDir&)> ShowsAndFilesName(const std::string& name) {
  return [name](PtyProcess& door, DoorDir&) {
    PostAd(door, "Named ad", "by a caller with a strange name");
    // The name fills the row up to the speed's place in column 60.
    const std::string shown = " " + name.substr(0, 58);
    ASSERT_TRUE(door.WaitUntil([&] { return RowText(ScreenOf(door.Output(Stream::kSysop)), 24).starts_with(shown); }))
        << SysopRows(door);
    // A bell byte in the drop file's name never rings.
    EXPECT_EQ(ScreenOf(door.Output(Stream::kSysop)).Bells(), 0u);
  };
}

std::function<void(PtyProcess&, DoorDir&)> FiledUser(const std::string& name) {
  return [name](PtyProcess&, DoorDir& dir) {
    const std::string ads = AdsOf(dir);
    ASSERT_EQ(ads.size(), kRecordSize);
    EXPECT_EQ(ads.substr(0, 30), Pad(Upper(name), 30));
  };
}

// The minutes figure on the sysop's status row (columns 76 to 80).
std::function<void(PtyProcess&, DoorDir&)> MinutesShownPositive() {
  return [](PtyProcess& door, DoorDir&) {
    std::string row;
    ASSERT_TRUE(door.WaitUntil([&] {
      row = RowText(ScreenOf(door.Output(Stream::kSysop)), 24);
      return row.size() >= 77;
    })) << SysopRows(door);
    const std::string figure = row.substr(75);
    EXPECT_EQ(figure.find('-'), std::string::npos) << "minutes shown as '" << figure << "'";
    EXPECT_EQ(figure.substr(0, 2).find_first_of("0123456789"), 1u) << "minutes shown as '" << figure << "'";
  };
}

// ---------------------------------------------------------------------------------------------
// The configuration file.

TEST(FaultSuiteE2e, ConfigurationFiles) {
  const std::string good = ConfigText("Test BBS", "DOOR.SYS", "DOOR.SYS", "NO", "bulletin.txt", "bulletin.ans");
  const std::string lf_lines = "Test BBS\nignored\nignored\nDOOR.SYS\nDOOR.SYS\nbulletin.txt\nbulletin.ans\nNO\n";
  std::string eight_lines_of_garbage;
  for (int i = 0; i < 8; ++i) eight_lines_of_garbage += Garbage(40, false) + "\r\n";
  const auto config = [](const std::string& bbs_name, const std::string& drop, const std::string& speed) {
    return ConfigText(bbs_name, drop, "DOOR.SYS", speed, "bulletin.txt", "bulletin.ans");
  };
  const std::vector<Row> rows = {
      {"no configuration file", [](DoorDir& d, ProcessOptions&) { fs::remove(d.Path("door.cfg")); }, Fails(53, 2)},
      {"no configuration file, the caller on stdio",
       [](DoorDir& d, ProcessOptions& o) {
         fs::remove(d.Path("door.cfg"));
         o.caller = CallerLine::kStdio;
       },
       Fails(53, 2)},
      {"an empty configuration file", Writes("door.cfg", ""), Fails(62, 2)},
      {"seven lines: no port speed", Writes("door.cfg", good.substr(0, good.rfind("NO"))), Fails(62, 2)},
      {"the eighth line without a line end", Writes("door.cfg", good.substr(0, good.size() - 2)), GoesOn()},
      {"line feeds alone end the lines", Writes("door.cfg", lf_lines), GoesOn()},
      // Carriage returns alone make one long line: judged as a file of one line.
      {"carriage returns alone end no line", Writes("door.cfg", std::regex_replace(good, std::regex("\r\n"), "\r")),
       Fails(62, 2)},
      {"eight lines of binary bytes (the drop file named by them does not exist)",
       Writes("door.cfg", eight_lines_of_garbage), Fails(53, 2)},
      {"a NUL byte in the drop file's path", Writes("door.cfg", config("Test BBS", std::string("DOOR\0.SYS", 9), "NO")),
       Fails(64, 2)},
      {"a BBS name of 1 MB", Writes("door.cfg", config(std::string(1 << 20, 'B'), "DOOR.SYS", "NO")), GoesOn()},
      {"a drop file path of 1 MB", Writes("door.cfg", config("Test BBS", std::string(1 << 20, 'd'), "NO")),
       Fails(64, 2)},
      {"1 MB of binary after the eighth line", Writes("door.cfg", good + Garbage(1 << 20, true)), GoesOn()},
      {"a directory", Odd("door.cfg", Oddity::kDirectory), Fails(64, 2)},
      {"a FIFO nobody writes to", Odd("door.cfg", Oddity::kFifo), Fails(64, 2)},
      {"a device (/dev/null)", [](DoorDir&, ProcessOptions& o) { o.argv.back() = "/dev/null"; }, Fails(64, 2)},
      {"a symbolic link to nothing",
       [](DoorDir& d, ProcessOptions&) {
         fs::remove(d.Path("door.cfg"));
         fs::create_symlink("nowhere.cfg", d.Path("door.cfg"));
       },
       Fails(53, 2)},
      {"a path through a file", [](DoorDir&, ProcessOptions& o) { o.argv.back() = "DOOR.SYS/door.cfg"; },
       Fails(76, 2)},
      {"unreadable", Odd("door.cfg", Oddity::kUnreadable), Fails(70, 2), true},
      {"port speed 0", Writes("door.cfg", config("Test BBS", "DOOR.SYS", "0")), Fails(64, 2)},
      {"a negative port speed", Writes("door.cfg", config("Test BBS", "DOOR.SYS", "-2400")), Fails(64, 2)},
      {"a NUL byte in the port speed", Writes("door.cfg", config("Test BBS", "DOOR.SYS", std::string("2400\0", 5))),
       Fails(64, 2)},
      // A rate no device has: the line is opened at the rate it has.
      {"a port speed of 30 digits", Writes("door.cfg", config("Test BBS", "DOOR.SYS", std::string(30, '9'))),
       GoesOn()},
  };
  CheckAll(rows);
}

// ---------------------------------------------------------------------------------------------
// Drop files, each kind.

TEST(FaultSuiteE2e, DoorSysDropFiles) {
  const std::string huge_name = std::string(1 << 20, 'n');
  const std::vector<Row> rows = {
      {"no DOOR.SYS", [](DoorDir& d, ProcessOptions&) { fs::remove(d.Path("DOOR.SYS")); }, Fails(53, 2)},
      // No port is named: the line cannot be opened.
      {"an empty DOOR.SYS", Writes("DOOR.SYS", ""), Fails(64, 2)},
      {"binary bytes", Writes("DOOR.SYS", Garbage(4096, true)), Fails(64, 2)},
      // Lines that are not there read as empty: no name, no minutes left.
      {"cut after line 3", Writes("DOOR.SYS", "COM1:\r\n2400\r\n8\r\n"), TimeLimit()},
      {"NUL bytes in the name", Writes("DOOR.SYS", DoorSysWith({{10, std::string("Nul\0in\0name", 11)}})), GoesOn(),
       false, nullptr, ShowsAndFilesName("Nulinname"), FiledUser("Nulinname")},
      {"escape and control sequences in the name", Writes("DOOR.SYS", DoorSysWith({{10, kHostileName}})), GoesOn(),
       false, nullptr, ShowsAndFilesName(kHostileNameShown), FiledUser(kHostileNameShown)},
      {"a name of 1 MB", Writes("DOOR.SYS", DoorSysWith({{10, huge_name}})), GoesOn(), false, nullptr,
       ShowsAndFilesName(huge_name), FiledUser(huge_name)},
      {"no minutes left", Writes("DOOR.SYS", DoorSysWith({{19, "0"}})), TimeLimit()},
      {"negative minutes", Writes("DOOR.SYS", DoorSysWith({{19, "-5"}})), TimeLimit()},
      {"minutes of 25 digits", Writes("DOOR.SYS", DoorSysWith({{19, std::string(25, '9')}})), GoesOn(), false,
       nullptr, MinutesShownPositive()},
      {"minutes of 400 digits", Writes("DOOR.SYS", DoorSysWith({{19, std::string(400, '9')}})), GoesOn(), false,
       nullptr, MinutesShownPositive()},
      {"minus 25 digits of minutes", Writes("DOOR.SYS", DoorSysWith({{19, "-" + std::string(25, '9')}})),
       TimeLimit()},
      {"a caller's speed of 30 digits, the port at the caller's speed",
       Writes("DOOR.SYS", DoorSysWith({{2, std::string(30, '9')}})), GoesOn()},
      {"a negative caller's speed, the port at the caller's speed", Writes("DOOR.SYS", DoorSysWith({{2, "-2400"}})),
       Fails(64, 2)},
      {"a directory", Odd("DOOR.SYS", Oddity::kDirectory), Fails(64, 2)},
      {"a FIFO nobody writes to", Odd("DOOR.SYS", Oddity::kFifo), Fails(64, 2)},
      {"unreadable", Odd("DOOR.SYS", Oddity::kUnreadable), Fails(70, 2), true},
      {"the BBS names a line that is not there",
       [](DoorDir&, ProcessOptions& o) { o.env.emplace_back("BRTR_COM1", "/nonexistent/tty"); }, Fails(53, 2)},
      {"the BBS names a file of its own as the line",
       [](DoorDir& d, ProcessOptions& o) {
         WriteFile(d.Path("node1.log"), "the BBS's own log\n");
         o.env.emplace_back("BRTR_COM1", d.Path("node1.log").string());
       },
       Fails(64, 2), false, nullptr, nullptr,
       [](PtyProcess&, DoorDir& d) { EXPECT_EQ(ReadFile(d.Path("node1.log")), "the BBS's own log\n"); }},
      {"the BBS hands over a descriptor that is not open",
       [](DoorDir&, ProcessOptions& o) { o.env.emplace_back("BRTR_COM1", "fd:57"); }, Fails(64, 2)},
      {"COM0: a local visit", Writes("DOOR.SYS", DoorSysWith({{1, "COM0:"}})), Local()},
  };
  CheckAll(rows);
}

TEST(FaultSuiteE2e, WildcatDropFiles) {
  const auto wildcat = [](std::vector<std::pair<int, std::string>> changes) {
    return Config("CALLINFO.BBS", "WILDCAT", WildcatText(std::move(changes)));
  };
  std::string cut = WildcatText();
  cut = cut.substr(0, cut.find("\r\n\r\nCOM1"));  // lines 1 to 27
  const std::vector<Row> rows = {
      {"the file as it should be", wildcat({}), GoesOn()},
      {"no WILDCAT file", Then(wildcat({}), [](DoorDir& d, ProcessOptions&) { fs::remove(d.Path("CALLINFO.BBS")); }),
       Fails(53, 2)},
      {"an empty WILDCAT file", Config("CALLINFO.BBS", "WILDCAT", ""), Fails(64, 2)},
      {"cut after line 27: no port", Config("CALLINFO.BBS", "WILDCAT", cut), Fails(64, 2)},
      {"binary bytes", Config("CALLINFO.BBS", "WILDCAT", Garbage(4096, true)), Fails(64, 2)},
      {"speed code 7", wildcat({{2, "7"}}), Fails(39, 2)},
      {"speed code -1", wildcat({{2, "-1"}}), Fails(39, 2)},
      {"speed code 2.5", wildcat({{2, "2.5"}}), Fails(39, 2)},
      {"a speed code of 30 digits", wildcat({{2, std::string(30, '9')}}), Fails(39, 2)},
      {"escape and control sequences in the name", wildcat({{1, kHostileName}}), GoesOn(), false, nullptr,
       ShowsAndFilesName(kHostileNameShown), FiledUser(kHostileNameShown)},
      {"a line of 1 MB that is not used", wildcat({{3, std::string(1 << 20, 'x')}}), GoesOn()},
      {"negative minutes", wildcat({{5, "-30"}}), TimeLimit()},
      {"minutes of 25 digits", wildcat({{5, std::string(25, '9')}}), GoesOn(), false, nullptr,
       MinutesShownPositive()},
      {"a directory", Then(wildcat({}), Odd("CALLINFO.BBS", Oddity::kDirectory)), Fails(64, 2)},
      {"a FIFO nobody writes to", Then(wildcat({}), Odd("CALLINFO.BBS", Oddity::kFifo)), Fails(64, 2)},
      {"unreadable", Then(wildcat({}), Odd("CALLINFO.BBS", Oddity::kUnreadable)), Fails(70, 2), true},
      {"line 28 LOCAL: a local visit", wildcat({{28, "LOCAL"}}), Local()},
  };
  CheckAll(rows);
}

TEST(FaultSuiteE2e, RecordDropFiles) {
  const auto record = [](const RecordDrop& drop, const std::string& after = "") {
    return Config("PCBOARD.SYS", "PCBOARD", drop.Bytes() + after);
  };
  const RecordDrop good;
  RecordDrop hostile;
  hostile.name = kHostileName.substr(0, 25);
  RecordDrop at_9600;
  at_9600.speed = "9600";
  RecordDrop negative;
  negative.minutes = -5;
  RecordDrop most;
  most.minutes = 32767;
  RecordDrop local;
  local.port = '0';
  RecordDrop port_x;
  port_x.port = 'x';
  std::string zeros_around = std::string(128, '\0');
  {
    const std::string fields = good.Bytes();
    for (const std::size_t at : {11u, 13u, 14u, 15u, 16u, 17u, 109u, 110u, 125u}) zeros_around[at] = fields[at];
    zeros_around.replace(84, 25, fields.substr(84, 25));
  }
  const std::vector<Row> rows = {
      {"the record as it should be", record(good), GoesOn()},
      {"no record file", Then(record(good), [](DoorDir& d, ProcessOptions&) { fs::remove(d.Path("PCBOARD.SYS")); }),
       Fails(53, 2)},
      {"an empty record file", Config("PCBOARD.SYS", "PCBOARD", ""), Fails(62, 2)},
      {"127 bytes", Config("PCBOARD.SYS", "PCBOARD", good.Bytes().substr(0, 127)), Fails(62, 2)},
      {"128 bytes of 255", Config("PCBOARD.SYS", "PCBOARD", std::string(128, '\xff')), Fails(39, 2)},
      {"NUL bytes everywhere but in the fields used", Config("PCBOARD.SYS", "PCBOARD", zeros_around), GoesOn()},
      {"speed 9600", record(at_9600), Fails(39, 2)},
      {"port x", record(port_x), Fails(64, 2)},
      {"escape and control sequences in the name", record(hostile), GoesOn(), false, nullptr,
       ShowsAndFilesName(kHostileNameShown.substr(0, 20)), FiledUser(kHostileNameShown.substr(0, 20))},
      {"negative minutes", record(negative), TimeLimit()},
      {"32767 minutes", record(most), GoesOn(), false, nullptr, MinutesShownPositive()},
      {"1 MB of binary after the record", record(good, Garbage(1 << 20, true)), GoesOn()},
      {"a directory", Then(record(good), Odd("PCBOARD.SYS", Oddity::kDirectory)), Fails(64, 2)},
      {"a FIFO nobody writes to", Then(record(good), Odd("PCBOARD.SYS", Oddity::kFifo)), Fails(64, 2)},
      {"unreadable", Then(record(good), Odd("PCBOARD.SYS", Oddity::kUnreadable)), Fails(70, 2), true},
      {"port 0: a local visit", record(local), Local()},
  };
  CheckAll(rows);
}

// ---------------------------------------------------------------------------------------------
// The ad file and its companions.

// Ads whose every field is full of control bytes and sequences, all dated today.
std::string HostileAds() {
  const std::string today = Today();
  return Record("\x1b[2J\x07" "USER\0NAME", today, "\x1b[1;1H\x1b[2JCategory\rwith\ncontrols\x07\x9b" "31m",
                {"\x1b]0;title\x07line one", std::string("\0\0\0nul", 6), "\x1b[?1049h\x1b[?25lalt screen"}) +
         Record("\x1b[6n\x1bZ", today, "asks the terminal\x1b[c\x1b[5n", {"\x0e\x0f shift out and in", "\x1b" "c"});
}

// The lock file held by "another node" (this process) until the door has waited for it.
struct HeldLock {
  int fd = -1;
  ~HeldLock() {
    if (fd >= 0) ::close(fd);
  }
};

TEST(FaultSuiteE2e, AdFiles) {
  const std::string two = TodaysAds(2);
  const auto held = std::make_shared<HeldLock>();
  const auto posts_and_keeps = [](const std::string& before_post) {
    return [before_post](PtyProcess& door, DoorDir& dir) {
      EXPECT_EQ(AdsOf(dir), before_post) << "after the start's purge";
      PostAd(door, "Lamp", "Brass, 1920s");
    };
  };
  const auto filed_after = [](const std::string& before_post) {
    return [before_post](PtyProcess&, DoorDir& dir) {
      const std::string ads = AdsOf(dir);
      ASSERT_EQ(ads.size(), before_post.size() + kRecordSize);
      EXPECT_EQ(ads.substr(0, before_post.size()), before_post);
      EXPECT_EQ(ads.substr(before_post.size()), JohnsRecord(ads.substr(before_post.size()), "Lamp", "Brass, 1920s"));
      EXPECT_FALSE(fs::exists(dir.Path("brtrtemp.dat")));
    };
  };
  const auto unchanged = [](const std::string& ads) {
    return [ads](PtyProcess&, DoorDir& dir) { EXPECT_EQ(AdsOf(dir), ads); };
  };
  const std::vector<Row> rows = {
      {"no brtr.dat", nullptr, GoesOn(), false, nullptr, posts_and_keeps(""), filed_after("")},
      {"an empty brtr.dat", Writes("brtr.dat", ""), GoesOn(), false, nullptr, posts_and_keeps(""), filed_after("")},
      // A record whose date is no date is as old as can be: the start's purge drops it.
      {"three records of binary bytes", Writes("brtr.dat", Garbage(3 * kRecordSize, false)), GoesOn(), false,
       nullptr, posts_and_keeps(""), filed_after("")},
      {"2,000 records of NUL bytes", Writes("brtr.dat", std::string(2000 * kRecordSize, '\0')), GoesOn(), false,
       nullptr, posts_and_keeps(""), filed_after("")},
      {"two ads and a piece of a record", Writes("brtr.dat", two + Garbage(300, false)), GoesOn(), false, nullptr,
       posts_and_keeps(two), filed_after(two)},
      {"100 bytes, less than a record", Writes("brtr.dat", Garbage(100, false)), GoesOn(), false, nullptr,
       posts_and_keeps(""), filed_after("")},
      {"ads of today with control bytes and sequences in every field, browsed and written to the bulletins",
       Writes("brtr.dat", HostileAds()), GoesOn(), false, nullptr,
       [](PtyProcess& door, DoorDir&) {
         door.WriteCaller("V\rY\r");
         ASSERT_TRUE(Arrives(door, kTitlePause));
         door.WriteCaller("\r");
         ASSERT_TRUE(Arrives(door, "Enter Ad to View or Return for First: "));
         door.WriteCaller("\r");
         ASSERT_TRUE(Arrives(door, "uit to Barterama Menu <--"));
         door.WriteCaller("N\r");
         ASSERT_TRUE(Arrives(door, "uit to Barterama Menu <--"));
         door.WriteCaller("Q\r");
         ASSERT_TRUE(Arrives(door, kMenuPrompt));
       },
       [](PtyProcess& door, DoorDir& dir) {
         // The ads' bell bytes ring the sysop's terminal once for each drawing that brings any:
         // never more often than they reach the caller, where one screen holds two of them.
         const unsigned bells = ScreenOf(door.Output(Stream::kSysop)).Bells();
         EXPECT_GE(bells, 1u);
         EXPECT_LT(bells, static_cast<unsigned>(CountOf(door.Output(Stream::kCaller), "\x07")));
         EXPECT_EQ(AdsOf(dir), HostileAds());
         const std::string bulletin = ReadFile(dir.Path("bulletin.txt"));
         EXPECT_EQ(bulletin.size(), 2 * 612u);
         EXPECT_NE(bulletin.find(HostileAds().substr(40, 70)), std::string::npos) << "the category as it is";
       }},
      {"brtr.dat is a directory", Odd("brtr.dat", Oddity::kDirectory), Fails(64, 9)},
      {"brtr.dat is a FIFO", Odd("brtr.dat", Oddity::kFifo), Fails(64, 9)},
      // A device node of its own in the door's directory, so that whatever the door would do
      // beside it stays there.
      {"brtr.dat is a device that never ends (as /dev/zero)",
       [](DoorDir& d, ProcessOptions&) {
         if (::geteuid() != 0) throw SkipRow{"making a device node needs root"};
         ASSERT_EQ(::mknod(d.Path("zero").c_str(), S_IFCHR | 0666, ::makedev(1, 5)), 0);
         fs::create_symlink("zero", d.Path("brtr.dat"));
       },
       Fails(64, 9), false, nullptr, nullptr,
       [](PtyProcess&, DoorDir& dir) {
         EXPECT_FALSE(fs::exists(dir.Path("brtrtemp.dat")));
         EXPECT_TRUE(fs::is_character_file(dir.Path("zero")));
       }},
      {"brtr.dat is read-only",
       [two](DoorDir& d, ProcessOptions&) {
         WriteFile(d.Path("brtr.dat"), two);
         ::chmod(d.Path("brtr.dat").c_str(), 0444);
       },
       Fails(70, 9), true, nullptr, nullptr, unchanged(two)},
      {"the ad directory is read-only (no lock file, no door.ERR can be made)",
       [two](DoorDir& d, ProcessOptions&) {
         WriteFile(d.Path("brtr.dat"), two);
         ::chmod(d.dir.path().c_str(), 0555);
       },
       FailsUnlogged(70, 9), true, nullptr, nullptr, unchanged(two)},
      {"another node holds brtr.lck for a while",
       [held, two](DoorDir& d, ProcessOptions&) {
         WriteFile(d.Path("brtr.dat"), two);
         held->fd = ::open(d.Path("brtr.lck").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
         struct flock lock {};
         lock.l_type = F_WRLCK;
         lock.l_whence = SEEK_SET;
         ASSERT_EQ(::fcntl(held->fd, F_SETLK, &lock), 0);
       },
       GoesOn(),
       false,
       [held](PtyProcess& door) {
         // The start's purge waits for the other node: no title comes.
         EXPECT_FALSE(door.WaitFor(Stream::kCaller, "\x1b[2J", std::chrono::milliseconds(300)));
         ::close(held->fd);
         held->fd = -1;
       },
       posts_and_keeps(two), filed_after(two)},
      // A directory in the way of the door's own files is the sysop's to take away.
      {"brtr.lck is a directory", Odd("brtr.lck", Oddity::kDirectory), Fails(75, 9)},
      {"a brtrtemp.dat full of garbage left by a killed door",
       Then(Writes("brtr.dat", two), Writes("brtrtemp.dat", Garbage(5000, false))), GoesOn(), false, nullptr,
       posts_and_keeps(two), filed_after(two)},
      {"brtrtemp.dat planted as a link to another file",
       [two](DoorDir& d, ProcessOptions&) {
         WriteFile(d.Path("brtr.dat"), two);
         WriteFile(d.Path("victim.txt"), "the victim's own bytes");
         fs::create_symlink("victim.txt", d.Path("brtrtemp.dat"));
       },
       GoesOn(), false, nullptr, posts_and_keeps(two),
       [two, filed_after](PtyProcess& door, DoorDir& dir) {
         EXPECT_EQ(ReadFile(dir.Path("victim.txt")), "the victim's own bytes");
         filed_after(two)(door, dir);
       }},
      {"brtrtemp.dat is a directory when the start has an ad to purge",
       Then(Writes("brtr.dat", WithAnExpiredAd(two)), Odd("brtrtemp.dat", Oddity::kDirectory)), Fails(75, 9), false,
       nullptr, nullptr, unchanged(WithAnExpiredAd(two))},
  };
  CheckAll(rows);
}

// ---------------------------------------------------------------------------------------------
// Full disks and files that cannot be written.

// The caller removes the second of his own ads, `before_yes` running at the last question.
void RemoveSecondAd(PtyProcess& door, const std::function<void()>& before_yes) {
  door.WriteCaller("R\r");
  ASSERT_TRUE(Arrives(door, kTitlePause));
  door.WriteCaller("\r");
  ASSERT_TRUE(Arrives(door, "Enter ad to remove: "));
  door.WriteCaller("2\r");
  ASSERT_TRUE(Arrives(door, "Do you wish to delete this ad? (y/N): "));
  before_yes();
  door.WriteCaller("Y\r");
}

TEST(FaultSuiteE2e, FullDisksAndFilesThatCannotBeWritten) {
  const std::string three = TodaysAds(3);
  const std::string johns = TodaysAds(3, Upper(kCaller));
  const std::string old_bulletin = "an older bulletin, whole\r\n";
  const std::string old_log = std::string(2000, '#') + "\r\n";
  const auto unchanged = [](const std::string& ads) {
    return [ads](PtyProcess&, DoorDir& dir) {
      EXPECT_EQ(AdsOf(dir), ads);
      EXPECT_FALSE(fs::exists(dir.Path("brtrtemp.dat")));
    };
  };
  const auto bulletins_config = [](const std::string& plain) {
    return Writes("door.cfg", ConfigText("Test BBS", "DOOR.SYS", "DOOR.SYS", "NO", plain, "bulletin.ans"));
  };
  const auto quits = [](PtyProcess& door, DoorDir&) { door.WriteCaller("Q\r"); };
  const std::vector<Row> rows = {
      {"a file-size limit below the next ad, set from the start",
       [three](DoorDir& d, ProcessOptions& o) {
         WriteFile(d.Path("brtr.dat"), three);
         o.file_size_limit = static_cast<long long>(three.size()) + 200;
       },
       Fails(61, 9), false, nullptr,
       [](PtyProcess& door, DoorDir&) { PostAdWith(door, "Lamp", [] {}); }, unchanged(three)},
      {"a full disk while the start purges",
       [three](DoorDir& d, ProcessOptions& o) {
         WriteFile(d.Path("brtr.dat"), WithAnExpiredAd(three));
         o.file_size_limit = 1000;
       },
       Fails(61, 9), false, nullptr, nullptr, unchanged(WithAnExpiredAd(three))},
      {"the disk fills up while the caller posts", Writes("brtr.dat", three), Fails(61, 9), false, nullptr,
       [three](PtyProcess& door, DoorDir&) {
         PostAdWith(door, "Lamp", [&] { LimitFileSizesOf(door.Pid(), three.size()); });
       },
       unchanged(three)},
      {"the disk fills up while the caller removes an ad", Writes("brtr.dat", johns), Fails(61, 9), false, nullptr,
       [](PtyProcess& door, DoorDir&) { RemoveSecondAd(door, [&] { LimitFileSizesOf(door.Pid(), 600); }); },
       [johns, unchanged](PtyProcess& door, DoorDir& dir) {
         unchanged(johns)(door, dir);
         // No backup is better than a torn one.
         const std::string backup = fs::exists(dir.Path("brtrbak.dat")) ? ReadFile(dir.Path("brtrbak.dat")) : "";
         EXPECT_TRUE(backup.empty() || backup == johns) << backup.size() << " bytes of backup";
       }},
      {"the disk fills up while the bulletins are written",
       Then(Writes("brtr.dat", three),
            Then(Writes("bulletin.txt", "an older bulletin, whole\r\n"), Writes("bulletin.ans", "an older bulletin, whole\r\n"))),
       Fails(61, 9), false, nullptr,
       [](PtyProcess& door, DoorDir&) {
         LimitFileSizesOf(door.Pid(), 1000);
         door.WriteCaller("Q\r");
       },
       [three, old_bulletin, unchanged](PtyProcess& door, DoorDir& dir) {
         unchanged(three)(door, dir);
         // The bulletin being written is left empty rather than torn; the other one is not touched.
         const std::string plain = ReadFile(dir.Path("bulletin.txt"));
         EXPECT_TRUE(plain.empty() || plain == old_bulletin) << plain.size() << " bytes";
         EXPECT_EQ(ReadFile(dir.Path("bulletin.ans")), old_bulletin);
       }},
      {"the disk fills up while the caller posts, and door.ERR cannot grow either",
       Then(Writes("brtr.dat", three), Writes("door.ERR", old_log)), FailsUnlogged(61, 9), false, nullptr,
       [three](PtyProcess& door, DoorDir&) {
         PostAdWith(door, "Lamp", [&] { LimitFileSizesOf(door.Pid(), three.size()); });
       },
       unchanged(three)},
      {"door.ERR is a directory, and no configuration file",
       Then(Odd("door.ERR", Oddity::kDirectory), [](DoorDir& d, ProcessOptions&) { fs::remove(d.Path("door.cfg")); }),
       FailsUnlogged(53, 2)},
      {"door.ERR is a FIFO nobody reads, and no configuration file",
       Then(Odd("door.ERR", Oddity::kFifo), [](DoorDir& d, ProcessOptions&) { fs::remove(d.Path("door.cfg")); }),
       FailsUnlogged(53, 2)},
      {"the bulletin is a FIFO nobody reads", Then(Writes("brtr.dat", three), Odd("bulletin.txt", Oddity::kFifo)),
       Fails(75, 9), false, nullptr, quits, unchanged(three)},
      {"the bulletin's directory does not exist", Then(Writes("brtr.dat", three), bulletins_config("nowhere/bulletin.txt")),
       Fails(53, 9), false, nullptr, quits, unchanged(three)},
      {"the bulletin is a directory", Then(Writes("brtr.dat", three), Odd("bulletin.txt", Oddity::kDirectory)),
       Fails(75, 9), false, nullptr, quits, unchanged(three)},
      {"no bulletin path", Then(Writes("brtr.dat", three), bulletins_config("")), Fails(64, 9), false, nullptr, quits,
       unchanged(three)},
      {"the bulletin is read-only", Then(Writes("brtr.dat", three), Then(Writes("bulletin.txt", "old\r\n"), [](DoorDir& d, ProcessOptions&) {
         ::chmod(d.Path("bulletin.txt").c_str(), 0444);
       })),
       Fails(70, 9), true, nullptr, quits, unchanged(three)},
      // A device takes the bytes as they come.
      {"the bulletin goes to /dev/null", Then(Writes("brtr.dat", three), bulletins_config("/dev/null")), GoesOn(),
       false, nullptr, nullptr, unchanged(three)},
      {"brtrbak.dat is a directory when an ad is removed",
       Then(Writes("brtr.dat", johns), Odd("brtrbak.dat", Oddity::kDirectory)), Fails(75, 9), false, nullptr,
       [](PtyProcess& door, DoorDir&) { RemoveSecondAd(door, [] {}); }, unchanged(johns)},
  };
  CheckAll(rows);
}

// ---------------------------------------------------------------------------------------------
// Signals, each at a random moment, with several nodes posting.

std::uint64_t SuiteSeed() {
  static const std::uint64_t seed = [] {
    if (const char* text = std::getenv("BRTR_KILL_SEED"); text != nullptr && *text != '\0') {
      return static_cast<std::uint64_t>(std::strtoull(text, nullptr, 10));
    }
    return static_cast<std::uint64_t>(std::random_device{}());
  }();
  return seed;
}

// Every signal a door can be sent, one row each: three nodes post on one ad directory, and
// the first visit of each is cut by the signal at a moment of its own; then every node comes
// back and posts again. What each signal must do to a visit is its SignalEffect; whatever the
// moment, no confirmed ad is lost, torn or doubled, and the next start leaves no work file.
TEST(FaultSuiteE2e, EverySignalAtARandomMomentWithSeveralNodesPosting) {
  const std::uint64_t seed = SuiteSeed();
  std::cout << "signal rows: seed " << seed << " (BRTR_KILL_SEED repeats it)\n";
  RecordProperty("seed", std::to_string(seed));
  TrialFigures all;
  int row = 0;
  for (const TrialSignal& sig : TrialSignals()) {
    SCOPED_TRACE(SignalName(sig.number) + ", seed " + std::to_string(seed));
    TempDir dir;
    TrialPlan plan;
    plan.binary = BARTERAMA_BINARY;
    plan.dir = dir.path();
    plan.label = SignalName(sig.number);
    plan.nodes = 3;
    plan.visits_per_node = 2;
    plan.most_posts_per_visit = 6;
    plan.signalled_share = 0;
    plan.seed = seed + static_cast<std::uint64_t>(++row);
    plan.ads_before = 5;
    plan.expired_before = 2;
    plan.next_signal = [sig] { return sig; };
    const TrialFigures figures = RunTrial(plan);
    all += figures;
    EXPECT_EQ(figures.signals, 3);
    EXPECT_GT(figures.confirmed, 0);
    EXPECT_EQ(figures.lost, 0);
    EXPECT_EQ(figures.duplicated, 0);
    EXPECT_EQ(figures.torn, 0);
    for (const std::string& problem : figures.problems) ADD_FAILURE() << problem;
  }
  std::cout << all.Summary() << "\n";
}

// ---------------------------------------------------------------------------------------------
// A caller or a sysop's terminal that stops reading.

// Ads enough for the caller's screens to fill any line's buffer.
// 200 ads for the stall rows. Each one's five description lines are full rows of letters
// shifted by its number, so going from one ad to the next changes some 400 cells of the
// sysop's screen: however the door's drawings fall, 600 views send several times what a pty
// holds, and a sysop's terminal that is not read fills up on every run. (Ads alike but for
// their numbers changed a few cells a view; whether the terminal filled then hung on how
// often a drawing caught a view half done.)
std::string ManyAds() {
  std::string ads;
  for (int n = 1; n <= 200; ++n) {
    std::vector<std::string> lines;
    for (int k = 0; k < 5; ++k) {
      std::string line(79, ' ');
      for (int i = 0; i < 79; ++i) line[static_cast<std::size_t>(i)] = static_cast<char>('A' + (n + i + 7 * k) % 26);
      lines.push_back(line);
    }
    ads += Record("SOMEONE ELSE", Today(), "Ad " + std::to_string(n), lines);
  }
  return ads;
}

// The ad numbers of `views` ad views, going forth to the last ad of `ads` and back again.
std::vector<int> ViewOrder(int ads, int views) {
  std::vector<int> order;
  int n = 1;
  int step = 1;
  for (int i = 0; i < views; ++i) {
    order.push_back(n);
    if (n + step < 1 || n + step > ads) step = -step;
    n += step;
  }
  return order;
}

// The caller's key that goes from one view to the next.
std::string KeyBetween(int from, int to) { return to > from ? "N\r" : "P\r"; }

constexpr int kListings = 100;

// The caller has every ad's category listed again and again, typed ahead: each listing is ten
// pages of twenty (about 20 KB) for a dozen keys, 2 MB in all, more than a pty holds.
void ListAgainAndAgain(PtyProcess& door) {
  const std::string pages(10, '\r');
  std::string keys = "V\rY\r" + pages + "\r";
  for (int i = 0; i < kListings; ++i) keys += "V\r" + pages + "\r";
  door.WriteCaller(keys);
}

struct StallRow {
  std::string what;
  std::string must;  // what the door must do
  std::function<void(PtyProcess&, DoorDir&)> drive;
  ExitStatus end;
  std::function<void(PtyProcess&, DoorDir&)> after;
};

TEST(FaultSuiteE2e, ACallerOrASysopsTerminalThatStopsReading) {
  const auto caller_stalls = [](PtyProcess& door, DoorDir&) {
    ToMenu(door);
    door.SetCallerReading(false);
    ListAgainAndAgain(door);
    EXPECT_TRUE(SitsStill(door)) << "the door spins while the caller takes nothing";
  };
  // The visit ended while the door still had listings to send.
  const auto cut_in_the_middle = [](PtyProcess& door, DoorDir&) {
    EXPECT_LT(CountOf(door.Output(Stream::kCaller), "uit to Barterama Menu <--"), kListings + 1);
  };
  const auto sysop_stalls_while_caller_posts = [](PtyProcess& door, DoorDir&) {
    door.SetSysopReading(false);
    ToMenu(door);
    for (int i = 1; i <= 3; ++i) PostAd(door, "Stalled sysop ad " + std::to_string(i), "line");
    // Every view is awaited, so the door draws each one for the sysop who takes none of them.
    door.WriteCaller("V\rN\r\r");
    const std::vector<int> order = ViewOrder(203, 600);
    bool filled = false;
    for (std::size_t i = 0; i < order.size(); ++i) {
      const int n = order[i];
      const std::string category = n <= 200 ? "Ad " + std::to_string(n) : "Stalled sysop ad " + std::to_string(n - 200);
      ASSERT_TRUE(Arrives(door, Pad(category, 70))) << "view " << i;
      ASSERT_TRUE(Arrives(door, "uit to Barterama Menu <--"));
      filled = filled || door.SysopTerminalFull();
      if (i + 1 < order.size()) door.WriteCaller(KeyBetween(n, order[i + 1]));
    }
    EXPECT_TRUE(filled) << "the sysop's terminal never filled up";
  };
  const std::vector<StallRow> rows = {
      {"the caller stops reading in the middle of 2 MB of listings, then reads again",
       "the door waits without spinning; then every listing arrives whole and the visit goes on",
       [&](PtyProcess& door, DoorDir& dir) {
         caller_stalls(door, dir);
         door.SetCallerReading(true);
         const std::string prompt = "uit to Barterama Menu <--";
         ASSERT_TRUE(door.WaitUntil([&] { return CountOf(door.Output(Stream::kCaller), prompt) == kListings + 1; }))
             << CountOf(door.Output(Stream::kCaller), prompt) << " ad views";
         // Every listing's every line, counted in one pass.
         std::map<std::string, int> listed;
         const std::string& got = door.Output(Stream::kCaller);
         const std::string mark = " - " + Y;
         for (std::size_t at = got.find(mark); at != std::string::npos; at = got.find(mark, at + 1)) {
           ++listed[got.substr(at + mark.size(), 70)];
         }
         ASSERT_EQ(listed.size(), 200u);
         for (int n = 1; n <= 200; ++n) EXPECT_EQ(listed[Pad("Ad " + std::to_string(n), 70)], kListings + 1) << "ad " << n;
         // More than any pty holds: the door had to wait for the caller, and did so sitting still.
         EXPECT_GT(door.Output(Stream::kCaller).size(), 1u << 21);
         door.WriteCaller("Q\rQ\r");
         EXPECT_TRUE(Arrives(door, kHandBackLine));
       },
       ExitedWith(0), nullptr},
      {"the caller stops reading, then SIGTERM", "the visit ends at once, exit 0",
       [&](PtyProcess& door, DoorDir& dir) {
         caller_stalls(door, dir);
         door.Signal(SIGTERM);
       },
       ExitedWith(0), cut_in_the_middle},
      {"the caller stops reading, then hangs up", "a lost carrier: the visit ends, exit 0",
       [&](PtyProcess& door, DoorDir& dir) {
         caller_stalls(door, dir);
         door.HangUpCaller();
       },
       ExitedWith(0),
       [&](PtyProcess& door, DoorDir& dir) {
         EXPECT_TRUE(ScreenHas(door.Output(Stream::kSysop), "Carrier Dropped - Returning to Test BBS")) << SysopRows(door);
         cut_in_the_middle(door, dir);
       }},
      {"the sysop's terminal stops reading while the caller posts and browses",
       "the caller's visit goes on at its own pace: ads saved, the quit handed back, exit 0",
       [&](PtyProcess& door, DoorDir& dir) {
         sysop_stalls_while_caller_posts(door, dir);
         // The sysop looks again before the end (the end with a terminal that takes nothing is
         // the next row's).
         door.SetSysopReading(true);
         door.WriteCaller("Q\rQ\r");
         EXPECT_TRUE(Arrives(door, kHandBackLine));
       },
       ExitedWith(0),
       [](PtyProcess&, DoorDir& dir) {
         const std::string ads = AdsOf(dir);
         ASSERT_EQ(ads.size(), 203 * kRecordSize);
         EXPECT_EQ(ads.substr(202 * kRecordSize).substr(40, 70), Pad("Stalled sysop ad 3", 70));
       }},
      {"the sysop's terminal stops reading and the caller quits; the sysop looks again at the end",
       "the sysop is left with the visit's last picture, the hand-back in it",
       [&](PtyProcess& door, DoorDir& dir) {
         sysop_stalls_while_caller_posts(door, dir);
         door.WriteCaller("Q\rQ\r");
         ASSERT_TRUE(Arrives(door, kHandBackLine));
         // The door waits for the full terminal before its last drawing; the sysop reads again.
         EXPECT_TRUE(SitsStill(door));
         door.SetSysopReading(true);
       },
       ExitedWith(0),
       [](PtyProcess& door, DoorDir&) {
         EXPECT_TRUE(ScreenHas(door.Output(Stream::kSysop), "Now Returning to BBS")) << SysopRows(door);
       }},
      {"the sysop's terminal stops reading, then SIGTERM", "the visit ends, exit 0",
       [&](PtyProcess& door, DoorDir& dir) {
         sysop_stalls_while_caller_posts(door, dir);
         door.Signal(SIGTERM);
       },
       ExitedWith(0), nullptr},
      {"the sysop's terminal stops reading, then SIGUSR1", "the door dies of SIGUSR1",
       [&](PtyProcess& door, DoorDir& dir) {
         sysop_stalls_while_caller_posts(door, dir);
         door.Signal(SIGUSR1);
       },
       ExitStatus{false, -1, SIGUSR1, false}, nullptr},
      {"the bulletin is a FIFO whose reader takes nothing, then SIGTERM",
       "the quit waits for the reader without spinning; SIGTERM ends it, exit 0",
       [](PtyProcess& door, DoorDir& dir) {
         ASSERT_EQ(::mkfifo(dir.Path("bulletin.txt").c_str(), 0600), 0);
         const int reader = ::open(dir.Path("bulletin.txt").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         ASSERT_GE(reader, 0);
         ToMenu(door);
         // 200 ads make a bulletin of 122 KB, more than a FIFO holds.
         door.WriteCaller("Q\r");
         EXPECT_TRUE(SitsStill(door)) << "the door spins while the bulletin's reader takes nothing";
         door.Signal(SIGTERM);
         door.WaitExit();
         ::close(reader);
       },
       ExitedWith(0),
       [](PtyProcess&, DoorDir& dir) { EXPECT_EQ(ReadFile(dir.Path("bulletin.ans")), "") << "written after"; }},
      {"both stop reading, then SIGHUP", "the visit ends, exit 0",
       [&](PtyProcess& door, DoorDir& dir) {
         door.SetSysopReading(false);
         caller_stalls(door, dir);
         door.Signal(SIGHUP);
         // The sysop looks again: the door's last picture is drawn at once.
         door.SetSysopReading(true);
       },
       ExitedWith(0), nullptr},
  };
  for (const StallRow& row : rows) {
    SCOPED_TRACE(row.what + ": " + row.must);
    DoorDir dir;
    WriteFile(dir.Path("brtr.dat"), ManyAds());
    PtyProcess door(dir.Options({"door.cfg"}, CallerLine::kPty));
    row.drive(door, dir);
    const ExitStatus status = door.WaitExit();
    EXPECT_EQ(status, row.end);
    const std::optional<TtyModes> modes = door.SysopModesNow();
    ASSERT_TRUE(modes);
    EXPECT_TRUE(*modes == door.SysopModesAtStart()) << "the sysop's terminal was not put back";
    if (row.after) row.after(door, dir);
    EXPECT_FALSE(fs::exists(dir.Path("door.ERR"))) << ReadFile(dir.Path("door.ERR"));
  }
}

}  // namespace
}  // namespace brtr::test
