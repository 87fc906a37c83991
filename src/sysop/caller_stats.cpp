// F2: what the door knows of the caller, on the sysop's screen only, while the caller waits.
#include <string>

#include "sysop/caller_stats.h"

namespace brtr {
namespace {

enum PcColor { kBrown = 6, kBrightBlue = 9, kBrightCyan = 11, kBrightRed = 12, kBrightYellow = 14, kBrightWhite = 15 };

// The graphics mode and the port as the drop file gives them; the record drop file has none.
struct StatsValues {
  std::string graphics;
  std::string port;
};

StatsValues ValuesFor(const CallerInfo& caller) {
  const auto& line = caller.DropLines;
  switch (caller.Kind) {
    case DropKind::kWildcat:
      return {line.at(6), line.at(29)};
    case DropKind::kDoorSys:
      return {line.at(20), line.at(1)};
    case DropKind::kDoor32:
      // The emulation, and the comm type with its handle.
      return {line.at(10), line.at(1) + " " + line.at(2)};
    case DropKind::kRecord:
      break;
  }
  return {};
}

}  // namespace

void CallerStatsScreen::CallerStats() {
  Screen& local = t_.Local();
  const auto in = [&](int color, std::string_view text) {
    local.SetColor(color, 0);
    t_.WriteLocal(text);
  };
  const auto line_in = [&](int color, std::string_view text) {
    local.SetColor(color, 0);
    t_.LocalLine(text);
  };

  // The door started by the sysop alone has no caller to show.
  if (door_.Config.BbsName == "DOS") {
    t_.LocalLine("");
    in(kBrightYellow, "Sorry ");
    in(kBrightWhite, "--");
    line_in(kBrightBlue, " You can only use this function with a remote user.");
    in(kBrightRed, "Press ");
    in(kBrown, "any");
    line_in(kBrightRed, " key to continue.");
    line_in(kBrightCyan, "");
    t_.WaitForLocalKey();
    return;
  }

  // Each on a line of its own: with a carriage return alone, every line would be written over
  // the one before it on the caller's screen.
  for (const char* text : {" ", " ", "Please wait while the sysop performs a needed task.", " "}) {
    t_.SendRemoteLine(text);
  }
  local.ClearWindow();
  local.ShowCursor(true);
  t_.LocalLine("");
  const CallerInfo& caller = door_.Caller;
  const StatsValues values = ValuesFor(caller);
  in(kBrightCyan, "Displaying user statistics for ");
  line_in(kBrightRed, caller.UserName);
  t_.LocalLine("");
  in(kBrightCyan, "Graphics Status: ");
  line_in(kBrightWhite, values.graphics);
  in(kBrightCyan, "Baud Rate:");
  line_in(kBrightWhite, caller.CallerSpeed);
  in(kBrightCyan, "COM Port: ");
  line_in(kBrightWhite, values.port);
  t_.LocalLine("");
  in(kBrightRed, "[Press any Key to Continue]");
  t_.WaitForLocalKey();

  local.ClearWindow();
  t_.SendRemoteLine("\a" "Sysop has finished.  The " + std::string(kDoorName) + " will now resume.");
  t_.LocalLine(std::string(kDoorName) + " has sucessfully resumed.");
}

}  // namespace brtr
