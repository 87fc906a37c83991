// The failure trap: its report on both screens and its line in door.ERR.
#include "terminal/failure_trap.h"

#include <cstring>

#include "platform/failure.h"
#include "terminal/text.h"

namespace brtr {

std::string FailureMessage(int number) {
  switch (number) {
    case failure::kFileNotFound:
      return "File not found";
    case failure::kBadFileName:
      return "Bad file name specified";
    case failure::kPermissionDenied:
      return "Permission denied";
    case failure::kDiskFull:
      return "Disk full";
    default:
      return "";
  }
}

void ShowFailureReport(Terminal& terminal, int number) {
  if (const std::string message = FailureMessage(number); !message.empty()) {
    terminal.OutText = message;
    terminal.EndLine();
  }
  terminal.LocalLine(terminal.OutText);
  terminal.EndLine();
}

std::string FailureLogLine(const std::string& door_name, int number, int stage, const LocalTime& now) {
  return door_name + " ERROR" + NumberText(number) + " at line" + NumberText(stage) + " on " +
         DateText(now) + " at " + TimeText(now) + "\r\n";
}

std::string FailureNote(const DoorFailure& failed) {
  std::string line = "ERROR " + std::to_string(failed.number) + " (" + FailureName(failed.number) + ")";
  if (!failed.path.empty()) line += ": " + failed.path;
  if (failed.err != 0) line += ": " + std::string(std::strerror(failed.err));
  return line;
}

void AppendFailureLog(const WorkDir& dir, const std::string& line) {
  // door.ERR lies in a directory other users of the board may write: a link or a second name
  // of theirs never makes the door append to a file of someone else's.
  File log(FollowLinks(dir, kFailureLogName), File::Mode::kAppend);
  log.Append(line);
}

}  // namespace brtr
