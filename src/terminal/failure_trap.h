// The failure trap's report on both screens and its line in door.ERR.
#pragma once

#include <string>

#include "platform/clock.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "terminal/terminal.h"

namespace brtr {

inline constexpr const char* kFailureLogName = "door.ERR";

// The message the trap shows for a failure number, or "" when it shows none.
std::string FailureMessage(int number);

// The message (when the failure has one) on both screens, then whatever the failing step
// left in OutText on the local screen and once more on both.
void ShowFailureReport(Terminal& terminal, int number);

// "<door> ERROR <n> at line <stage> on MM-DD-YYYY at HH:MM:SS" with CR LF.
std::string FailureLogLine(const std::string& door_name, int number, int stage, const LocalTime& now);

// The sysop's log line of a failure: "ERROR 53 (File not found): DOOR.SYS: No such file or
// directory", naming the file or device and the system's error where the failure has them.
std::string FailureNote(const DoorFailure& failed);

// Appends one line to door.ERR, creating it when missing.
void AppendFailureLog(const WorkDir& dir, const std::string& line);

}  // namespace brtr
