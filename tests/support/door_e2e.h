// What the end-to-end tests share: files, ad records, the sysop's screen as a terminal shows
// it, and a door directory for a remote caller. For tests that start the built door.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/pty_process.h"
#include "support/test_terminal.h"
#include "support/visit.h"

namespace brtr::test {

inline constexpr std::size_t kRecordSize = 505;
inline constexpr std::string_view kWhite = "\x1b[1;37;40m";

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

std::string Pad(std::string_view text, std::size_t width);
std::string Upper(std::string text);
// One ad record as the ad file holds it.
std::string Record(std::string_view user, std::string_view date, std::string_view category,
                   const std::vector<std::string>& lines);
// Today's local date as the door writes it.
std::string Today();
// The report the door's failure trap shows for a failure number, or nothing.
std::string MessageOf(int failure);

// The caller's bytes without their ANSI sequences.
std::string StripAnsi(std::string_view bytes);

// What the sysop's terminal (30 rows, 100 columns) shows after `bytes`.
TestTerminal ScreenOf(std::string_view bytes);
// A row of the door's 80 columns without its trailing blanks.
std::string RowText(const TestTerminal& terminal, int row);
// Whether any of the door's 25 rows holds `text`.
bool ScreenHas(std::string_view bytes, std::string_view text);
// Reads until the sysop's screen shows `text` as row `row`.
bool SysopRowBecomes(PtyProcess& door, int row, const std::string& text);
// The sysop's 25 rows, numbered, for a failure message.
std::string SysopRows(PtyProcess& door);

// Waits until the door has sat still for a tenth of a second (less than 5 ms on a CPU): it
// is blocked, not spinning. False if it never does within the guard.
bool SitsStill(PtyProcess& door);

// Starts a remote visit and answers the title screen's pause; returns at the menu prompt.
void ToMenu(PtyProcess& door);
// The ad number at the start of the listing line in which `at` lies.
std::string ListedNumber(const std::string& listing, std::size_t at);
// Quits at the menu prompt and waits for the hand-back and the door's exit with status 0;
// returns what went wrong, or nothing.
std::string QuitToBbs(PtyProcess& door);

// A door directory with a configuration and DOOR.SYS for a remote caller on COM1: John Q.
// Public, with ANSI (line 20 GR) and 45 minutes left.
struct DoorDir {
  DoorDir() {
    WriteFile(Path("door.cfg"), ConfigText("Test BBS", "DOOR.SYS", "DOOR.SYS", "NO", "bulletin.txt", "bulletin.ans"));
    WriteFile(Path("DOOR.SYS"), RemoteDoorSys("John Q. Public", "45", "GR"));
  }
  std::filesystem::path Path(const std::string& name) const { return std::filesystem::path(dir.path()) / name; }
#ifdef BARTERAMA_BINARY
  ProcessOptions Options(std::vector<std::string> args, CallerLine caller) const {
    ProcessOptions options;
    options.argv = {BARTERAMA_BINARY};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.work_dir = dir.path();
    options.caller = caller;
    return options;
  }
#endif

  TempDir dir;
};

}  // namespace brtr::test
