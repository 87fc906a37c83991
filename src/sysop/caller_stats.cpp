// F2: what the door knows of the caller, on the sysop's screen only, while the caller waits.
#include <string>

#include "sysop/sysop.h"

namespace brtr {
namespace {

enum PcColor { kBrown = 6, kBrightBlue = 9, kBrightCyan = 11, kBrightRed = 12, kBrightYellow = 14, kBrightWhite = 15 };

// The drop-file lines shown as the graphics mode and the port; the record drop file has none.
struct StatsLines {
  std::size_t graphics;
  std::size_t port;
};

std::optional<StatsLines> LinesFor(DropKind kind) {
  switch (kind) {
    case DropKind::kWildcat:
      return StatsLines{6, 29};
    case DropKind::kDoorSys:
      return StatsLines{20, 1};
    case DropKind::kRecord:
      break;
  }
  return std::nullopt;
}

}  // namespace

void Sysop::CallerStats() {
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
  const std::optional<StatsLines> lines = LinesFor(caller.Kind);
  in(kBrightCyan, "Displaying user statistics for ");
  line_in(kBrightRed, caller.UserName);
  t_.LocalLine("");
  in(kBrightCyan, "Graphics Status: ");
  line_in(kBrightWhite, lines ? caller.DropLines.at(lines->graphics) : "");
  in(kBrightCyan, "Baud Rate:");
  line_in(kBrightWhite, caller.CallerSpeed);
  in(kBrightCyan, "COM Port: ");
  line_in(kBrightWhite, lines ? caller.DropLines.at(lines->port) : "");
  t_.LocalLine("");
  in(kBrightRed, "[Press any Key to Continue]");
  t_.WaitForLocalKey();

  local.ClearWindow();
  t_.SendRemoteLine("\a" "Sysop has finished.  The " + std::string(kDoorName) + " will now resume.");
  t_.LocalLine(std::string(kDoorName) + " has sucessfully resumed.");
}

}  // namespace brtr
