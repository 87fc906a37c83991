// The records a visit starts from: the configuration file and the BBS's drop file, read into
// what the door knows of the caller and the terminal's modes.
#include "door/drop_files.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/failure.h"
#include "terminal/text.h"

namespace brtr {
namespace {

constexpr const char* kLineFormat7E1 = ",E,7,1,CS,DS,CD";
constexpr std::size_t kConfigLines = 8;
constexpr std::size_t kRecordSize = 128;

// The PC's I/O addresses of the modem-control and modem-status bytes of a port.
void ChoosePorts(CallerInfo& caller) {
  const bool com1 = caller.ComPort == "COM1";
  caller.ModemControlPort = com1 ? 1020 : 764;
  caller.ModemStatusPort = com1 ? 1022 : 766;
}

const std::string& DropLine(const CallerInfo& caller, std::size_t n) { return caller.DropLines.at(n); }

std::string FormatFor(std::string_view first_character) {
  return NumericValue(first_character) == 7 ? kLineFormat7E1 : kLineFormat8N1;
}

// A remote caller's speed; the caller's line is then to be opened.
bool RemoteTail(CallerInfo& caller, const std::string& speed) {
  caller.CallerSpeed = speed;
  return true;
}

// DOOR32.SYS: comm type, comm handle, baud rate, BBS software, user record, real name,
// handle, security level, minutes left, emulation, node number.
bool ReadDoor32Drop(const StartupRecords& to) {
  const auto& [dir, config, caller, term] = to;
  const CallerInfo& c = caller;
  caller.UserName = DropLine(c, 6);
  caller.MinutesLeft = DropLine(c, 9);
  const double type = NumericValue(DropLine(c, 1));
  if (type == 0) {
    term.LocalMode = true;
    caller.CallerSpeed = "Local";
    return false;
  }
  // 1 is a serial line the BBS opened, 2 a telnet socket; any other type names no line.
  if (type != 1 && type != 2) Fail(failure::kBadFileName);
  caller.HandedOver = HandedOverLine{type == 2 ? HandedOverLine::Kind::kTelnet : HandedOverLine::Kind::kSerial,
                                     DropLine(c, 2)};
  // The node's COMn, through which the sysop's BRTR_COMn can name another line; a node
  // number below 1 has none.
  const double node = NumericValue(DropLine(c, 11));
  if (node == std::floor(node) && node >= 1 && node <= std::numeric_limits<int>::max()) {
    caller.ComPort = "COM" + std::to_string(static_cast<int>(node));
  }
  ChoosePorts(caller);
  const std::string speed = DropLine(c, 3);
  if (UpperCase(config.PortSpeed) == "NO") config.PortSpeed = speed;
  if (NumericValue(DropLine(c, 10)) >= 1) {
    term.EnableAnsi();
  } else {
    term.DisableAnsi();
  }
  term.SendLineFeeds = true;
  caller.LineFormat = kLineFormat8N1;
  return RemoteTail(caller, speed);
}

bool ReadLineListDrop(const StartupRecords& to) {
  const auto& [dir, config, caller, term] = to;
  // Only the lines the door keeps are read, however long the file.
  const std::vector<std::string> lines = ReadTextLines(dir, config.DropFilePath, caller.DropLines.size() - 1);
  for (std::size_t n = 1; n < caller.DropLines.size() && n <= lines.size(); ++n) {
    // DOOR.SYS line 14 is the caller's password: the door never keeps it.
    if (caller.Kind == DropKind::kDoorSys && n == 14) continue;
    // What the door keeps of a drop file is shown to callers and the sysop and goes into the
    // ad file and the bulletins: a control byte in it would act on their terminals.
    caller.DropLines[n] = WithoutControls(lines[n - 1]);
  }
  if (caller.Kind == DropKind::kDoor32) {
    return ReadDoor32Drop(to);
  }
  const CallerInfo& c = caller;
  std::string speed;
  if (caller.Kind == DropKind::kWildcat) {
    caller.UserName = DropLine(c, 1);
    caller.MinutesLeft = DropLine(c, 5);
    if (DropLine(c, 28) == "LOCAL") {
      term.LocalMode = true;
      caller.CallerSpeed = "Local";
      return false;
    }
    caller.ComPort = DropLine(c, 29);
    ChoosePorts(caller);
    static const char* const kSpeeds[] = {"2400", "300", "1200", "9600", "19200"};
    const double code = NumericValue(DropLine(c, 2));
    if (code != std::floor(code) || code < 0 || code > 4) Fail(failure::kUnknownSpeed);
    speed = kSpeeds[static_cast<int>(code)];
    if (UpperCase(config.PortSpeed) == "NO") config.PortSpeed = speed;
    if (DropLine(c, 6) == "COLOR") term.EnableAnsi();
    if (DropLine(c, 6) == "MONO") term.DisableAnsi();
    term.SendLineFeeds = true;
    caller.LineFormat = FormatFor(std::string_view(DropLine(c, 27)).substr(0, 1));
  } else {
    caller.UserName = DropLine(c, 10);
    caller.MinutesLeft = DropLine(c, 19);
    if (DropLine(c, 1) == "COM0:") {
      term.LocalMode = true;
      caller.CallerSpeed = "Local";
      return false;
    }
    caller.ComPort = DropLine(c, 1).substr(0, 4);
    ChoosePorts(caller);
    speed = DropLine(c, 2);
    if (UpperCase(config.PortSpeed) == "NO") config.PortSpeed = speed;
    if (DropLine(c, 20) == "GR") term.EnableAnsi();
    if (DropLine(c, 20) == "NG") term.DisableAnsi();
    term.SendLineFeeds = true;
    caller.LineFormat = FormatFor(std::string_view(DropLine(c, 3)).substr(0, 1));
  }
  return RemoteTail(caller, speed);
}

bool ReadRecordDrop(const StartupRecords& to) {
  const auto& [dir, config, caller, term] = to;
  std::string record;
  {
    const File file(dir, config.DropFilePath, File::Mode::kReadInput);
    record = file.ReadAt(0, kRecordSize);
  }
  if (record.size() < kRecordSize) Fail(failure::kInputPastEnd);
  caller.UserName = WithoutControls(record.substr(84, 25));
  switch (record[11]) {
    case '7':
      caller.LineFormat = kLineFormat7E1;
      term.DisableAnsi();
      break;
    case 'N':
      caller.LineFormat = kLineFormat8N1;
      term.DisableAnsi();
      break;
    case 'Y':
      caller.LineFormat = kLineFormat8N1;
      term.EnableAnsi();
      break;
    default:
      break;
  }
  term.SendLineFeeds = true;
  const auto minutes = static_cast<std::int16_t>(static_cast<std::uint8_t>(record[109]) |
                                                 (static_cast<std::uint8_t>(record[110]) << 8));
  caller.MinutesLeft = NumberText(minutes);
  const char port = record[125];
  if (port == '0') {
    term.LocalMode = true;
    caller.CallerSpeed = "Local";
    return false;
  }
  caller.ComPort = std::string("COM") + port;
  caller.ModemControlPort = port == '1' ? 1020 : 764;
  caller.ModemStatusPort = port == '1' ? 1022 : 766;
  const double value = NumericValue(record.substr(13, 5));
  std::string speed;
  if (value == 1200) {
    speed = "1200";
  } else if (value == 2400) {
    speed = "2400";
  } else if (value == 19200) {
    speed = "19200";
  } else if (value == 300) {
    speed = "300";
  } else {
    Fail(failure::kUnknownSpeed);
  }
  if (UpperCase(config.PortSpeed) == "NO") config.PortSpeed = speed;
  return RemoteTail(caller, speed);
}

}  // namespace

void SetLocalRecords(const StartupRecords& to) {
  const auto& [dir, config, caller, term] = to;
  term.LocalMode = true;
  config.BbsType = "WILDCAT";
  config.BbsName = "DOS";
  caller.Kind = DropKind::kWildcat;
  caller.UserName = "Sysop";
  caller.CallerSpeed = "Local";
  caller.MinutesLeft = "999";
}

void ReadConfigurationFile(const StartupRecords& to, const std::string& path, const std::string& drop_file_argument) {
  const auto& [dir, config, caller, term] = to;
  const std::vector<std::string> lines = ReadTextLines(dir, path, kConfigLines);
  if (lines.size() < kConfigLines) Fail(failure::kInputPastEnd);
  config.BbsName = lines[0];
  config.DropFilePath = drop_file_argument.empty() ? lines[3] : drop_file_argument;
  config.BbsType = lines[4];
  config.BulletinPath = lines[5];
  config.AnsiBulletinPath = lines[6];
  config.PortSpeed = lines[7];
  const std::string kind = UpperCase(config.BbsType);
  caller.Kind = kind == "WILDCAT"      ? DropKind::kWildcat
                : kind == "DOOR.SYS"   ? DropKind::kDoorSys
                : kind == "DOOR32.SYS" ? DropKind::kDoor32
                                       : DropKind::kRecord;
}

bool ReadCallerDropFile(const StartupRecords& to) {
  return to.caller.Kind == DropKind::kRecord ? ReadRecordDrop(to) : ReadLineListDrop(to);
}

std::string PortOf(const CallerInfo& caller) {
  if (!caller.ComPort.empty()) return caller.ComPort;
  // A line handed over for a node without a number is known by its descriptor alone.
  if (caller.HandedOver) {
    const bool telnet = caller.HandedOver->kind == HandedOverLine::Kind::kTelnet;
    return (telnet ? "telnet:" : "fd:") + caller.HandedOver->handle;
  }
  return "LOCAL";
}

}  // namespace brtr
