// The records a visit starts from: the configuration file, the BBS's drop file, and what the
// door keeps of them about the caller.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/serial_line.h"
#include "terminal/terminal.h"

namespace brtr {

// The data format a line is opened in when its drop file names none.
inline constexpr const char* kLineFormat8N1 = ",N,8,1,CS,DS,CD";

// The configuration file's eight lines.
struct DoorConfig {
  std::string BbsName;
  std::string DropFilePath;
  std::string BbsType;
  std::string BulletinPath;
  std::string AnsiBulletinPath;
  std::string PortSpeed;
};

enum class DropKind { kWildcat, kDoorSys, kDoor32, kRecord };

// What the door knows of the caller. Whether the visit is local is the Terminal's LocalMode,
// which every output and input routine consults.
struct CallerInfo {
  std::string UserName;
  std::string CallerSpeed;
  std::string MinutesLeft;
  std::string ComPort;
  int ModemControlPort = 0;
  int ModemStatusPort = 0;
  std::string LineFormat;
  // The line a DOOR32.SYS hands over; opened unless BRTR_COMn is set for ComPort.
  std::optional<HandedOverLine> HandedOver;
  // Entry n holds drop-file line n (entry 0 is unused).
  std::array<std::string, 36> DropLines;
  DropKind Kind = DropKind::kRecord;
};

// What reading the records fills in, and the directory their relative names are taken from.
struct StartupRecords {
  const WorkDir& dir;
  DoorConfig& config;
  CallerInfo& caller;
  Terminal& term;
};

// A LOCAL visit's records: a local sysop with the time to spare, and no file read.
void SetLocalRecords(const StartupRecords& to);
// The configuration file at `path`; a `drop_file_argument` given stands for its line 4.
void ReadConfigurationFile(const StartupRecords& to, const std::string& path, const std::string& drop_file_argument);
// The drop file the configuration names, of the kind it names. True when the caller is on a
// line the door is to open (the caller's speed is then set), false for a local caller.
bool ReadCallerDropFile(const StartupRecords& to);
// The caller's line as `barterama --list` shows it: COMn, LOCAL, or the handed-over descriptor.
std::string PortOf(const CallerInfo& caller);

}  // namespace brtr
