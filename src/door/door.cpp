// One visit's life: configuration and drop files read, the line opened, carrier and clock watched, the ways out.
#include "door/door.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/failure.h"
#include "platform/termination.h"
#include "terminal/failure_trap.h"
#include "terminal/text.h"

namespace brtr {
namespace {

constexpr const char* kLineFormat8N1 = ",N,8,1,CS,DS,CD";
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

// The door's title on the sysop's status row: its name and version.
const std::string kTitle = std::string(kDoorName) + " " + kDoorVersion;

std::string FormatFor(std::string_view first_character) {
  return NumericValue(first_character) == 7 ? kLineFormat7E1 : kLineFormat8N1;
}

// The whole minutes in a span of seconds. A drop file may give any number of minutes, even
// more than a double holds, so the figure is kept within what a whole number can carry.
long long WholeMinutes(double seconds) {
  constexpr double kMost = 1e18;
  const double minutes = std::floor(seconds / 60);
  if (std::isnan(minutes)) return 0;
  return static_cast<long long>(std::clamp(minutes, -kMost, kMost));
}

}  // namespace

Door::Door(Platform& platform, const std::string& work_dir)
    : Term(platform, clock_, *this), platform_(platform), dir_(work_dir), clock_(platform.clock) {}

Door::~Door() = default;

bool Door::IsLocalStart() const { return UpperCase(ConfigPath) == "LOCAL"; }

VisitEnd Door::Run(const std::string& argument, const Activities& activities) {
  Screen& screen = platform_.screen;
  screen.ClearAll();
  ConfigPath = argument;
  if (ConfigPath.empty()) {
    Term.LocalLine("NO CONFIGURATION FILE GIVEN");
    platform_.display.Flush();
    return VisitEnd::kNoConfiguration;
  }
  screen.SetColor(13, 0);

  VisitEnd end = VisitEnd::kHandedBack;
  try {
    // The failure trap: from here on every failed file or device operation ends up here.
    try {
      Startup();
      if (activities) activities(*this);
      HandBack();
    } catch (const DoorFailure& failed) {
      Trap(failed);
    } catch (const Terminated&) {
      CloseAndExit(VisitEnd::kTerminated);
    }
  } catch (const EndOfVisit& ended) {
    end = ended.why;
  }
  platform_.display.Flush();
  return end;
}

void Door::Startup() {
  FailureStage = 0;
  if (IsLocalStart()) {
    SetLocalDefaults();
  } else {
    FailureStage = 2;
    ReadConfiguration();
    ReadDropFile();
  }
  // What `barterama --list` shows of this visit from now on.
  platform_.console.Describe([this] {
    const std::optional<long long> minutes = MinutesLeft();
    return VisitInfo{PortShown(), Caller.UserName, Caller.CallerSpeed, minutes.value_or(0)};
  });
  FailureStage = 3;
  if (sysop_ != nullptr) sysop_->ArmHotKeys();
  StartClock();
  FailureStage = 9;
  Term.ShowStatusRows();
}

std::string Door::PortShown() const {
  if (!Caller.ComPort.empty()) return Caller.ComPort;
  // A line handed over for a node without a number is known by its descriptor alone.
  if (Caller.HandedOver) {
    const bool telnet = Caller.HandedOver->kind == HandedOverLine::Kind::kTelnet;
    return (telnet ? "telnet:" : "fd:") + Caller.HandedOver->handle;
  }
  return "LOCAL";
}

void Door::SetLocalDefaults() {
  Term.LocalMode = true;
  Config.BbsType = "WILDCAT";
  Config.BbsName = "DOS";
  Caller.Kind = DropKind::kWildcat;
  Caller.UserName = "Sysop";
  Caller.CallerSpeed = "Local";
  Caller.MinutesLeft = "999";
}

void Door::ReadConfiguration() {
  const std::vector<std::string> lines = ReadTextLines(dir_, ConfigPath, kConfigLines);
  if (lines.size() < kConfigLines) Fail(failure::kInputPastEnd);
  Config.BbsName = lines[0];
  Config.DropFilePath = DropFileArgument.empty() ? lines[3] : DropFileArgument;
  Config.BbsType = lines[4];
  Config.BulletinPath = lines[5];
  Config.AnsiBulletinPath = lines[6];
  Config.PortSpeed = lines[7];
  const std::string kind = UpperCase(Config.BbsType);
  Caller.Kind = kind == "WILDCAT"      ? DropKind::kWildcat
                : kind == "DOOR.SYS"   ? DropKind::kDoorSys
                : kind == "DOOR32.SYS" ? DropKind::kDoor32
                                       : DropKind::kRecord;
}

void Door::ReadDropFile() {
  if (Caller.Kind == DropKind::kRecord) {
    ReadRecordDrop();
  } else {
    ReadLineListDrop();
  }
}

void Door::ReadLineListDrop() {
  // Only the lines the door keeps are read, however long the file.
  const std::vector<std::string> lines = ReadTextLines(dir_, Config.DropFilePath, Caller.DropLines.size() - 1);
  for (std::size_t n = 1; n < Caller.DropLines.size() && n <= lines.size(); ++n) {
    // DOOR.SYS line 14 is the caller's password: the door never keeps it.
    if (Caller.Kind == DropKind::kDoorSys && n == 14) continue;
    // What the door keeps of a drop file is shown to callers and the sysop and goes into the
    // ad file and the bulletins: a control byte in it would act on their terminals.
    Caller.DropLines[n] = WithoutControls(lines[n - 1]);
  }
  if (Caller.Kind == DropKind::kDoor32) {
    ReadDoor32Drop();
    return;
  }
  const CallerInfo& c = Caller;
  std::string speed;
  if (Caller.Kind == DropKind::kWildcat) {
    Caller.UserName = DropLine(c, 1);
    Caller.MinutesLeft = DropLine(c, 5);
    if (DropLine(c, 28) == "LOCAL") {
      Term.LocalMode = true;
      Caller.CallerSpeed = "Local";
      return;
    }
    Caller.ComPort = DropLine(c, 29);
    ChoosePorts(Caller);
    static const char* const kSpeeds[] = {"2400", "300", "1200", "9600", "19200"};
    const double code = NumericValue(DropLine(c, 2));
    if (code != std::floor(code) || code < 0 || code > 4) Fail(failure::kUnknownSpeed);
    speed = kSpeeds[static_cast<int>(code)];
    if (UpperCase(Config.PortSpeed) == "NO") Config.PortSpeed = speed;
    if (DropLine(c, 6) == "COLOR") Term.EnableAnsi();
    if (DropLine(c, 6) == "MONO") Term.DisableAnsi();
    Term.SendLineFeeds = true;
    Caller.LineFormat = FormatFor(std::string_view(DropLine(c, 27)).substr(0, 1));
  } else {
    Caller.UserName = DropLine(c, 10);
    Caller.MinutesLeft = DropLine(c, 19);
    if (DropLine(c, 1) == "COM0:") {
      Term.LocalMode = true;
      Caller.CallerSpeed = "Local";
      return;
    }
    Caller.ComPort = DropLine(c, 1).substr(0, 4);
    ChoosePorts(Caller);
    speed = DropLine(c, 2);
    if (UpperCase(Config.PortSpeed) == "NO") Config.PortSpeed = speed;
    if (DropLine(c, 20) == "GR") Term.EnableAnsi();
    if (DropLine(c, 20) == "NG") Term.DisableAnsi();
    Term.SendLineFeeds = true;
    Caller.LineFormat = FormatFor(std::string_view(DropLine(c, 3)).substr(0, 1));
  }
  RemoteTail(speed);
}

// DOOR32.SYS: comm type, comm handle, baud rate, BBS software, user record, real name,
// handle, security level, minutes left, emulation, node number.
void Door::ReadDoor32Drop() {
  const CallerInfo& c = Caller;
  Caller.UserName = DropLine(c, 6);
  Caller.MinutesLeft = DropLine(c, 9);
  const double type = NumericValue(DropLine(c, 1));
  if (type == 0) {
    Term.LocalMode = true;
    Caller.CallerSpeed = "Local";
    return;
  }
  // 1 is a serial line the BBS opened, 2 a telnet socket; any other type names no line.
  if (type != 1 && type != 2) Fail(failure::kBadFileName);
  Caller.HandedOver = HandedOverLine{type == 2 ? HandedOverLine::Kind::kTelnet : HandedOverLine::Kind::kSerial,
                                     DropLine(c, 2)};
  // The node's COMn, through which the sysop's BRTR_COMn can name another line; a node
  // number below 1 has none.
  const double node = NumericValue(DropLine(c, 11));
  if (node == std::floor(node) && node >= 1 && node <= std::numeric_limits<int>::max()) {
    Caller.ComPort = "COM" + std::to_string(static_cast<int>(node));
  }
  ChoosePorts(Caller);
  const std::string speed = DropLine(c, 3);
  if (UpperCase(Config.PortSpeed) == "NO") Config.PortSpeed = speed;
  if (NumericValue(DropLine(c, 10)) >= 1) {
    Term.EnableAnsi();
  } else {
    Term.DisableAnsi();
  }
  Term.SendLineFeeds = true;
  Caller.LineFormat = kLineFormat8N1;
  RemoteTail(speed);
}

void Door::ReadRecordDrop() {
  std::string record;
  {
    const File file(dir_, Config.DropFilePath, File::Mode::kReadInput);
    record = file.ReadAt(0, kRecordSize);
  }
  if (record.size() < kRecordSize) Fail(failure::kInputPastEnd);
  Caller.UserName = WithoutControls(record.substr(84, 25));
  switch (record[11]) {
    case '7':
      Caller.LineFormat = kLineFormat7E1;
      Term.DisableAnsi();
      break;
    case 'N':
      Caller.LineFormat = kLineFormat8N1;
      Term.DisableAnsi();
      break;
    case 'Y':
      Caller.LineFormat = kLineFormat8N1;
      Term.EnableAnsi();
      break;
    default:
      break;
  }
  Term.SendLineFeeds = true;
  const auto minutes = static_cast<std::int16_t>(static_cast<std::uint8_t>(record[109]) |
                                                 (static_cast<std::uint8_t>(record[110]) << 8));
  Caller.MinutesLeft = NumberText(minutes);
  const char port = record[125];
  if (port == '0') {
    Term.LocalMode = true;
    Caller.CallerSpeed = "Local";
    return;
  }
  Caller.ComPort = std::string("COM") + port;
  Caller.ModemControlPort = port == '1' ? 1020 : 764;
  Caller.ModemStatusPort = port == '1' ? 1022 : 766;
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
  if (UpperCase(Config.PortSpeed) == "NO") Config.PortSpeed = speed;
  RemoteTail(speed);
}

void Door::RemoteTail(const std::string& speed) {
  Caller.CallerSpeed = speed;
  OpenSerialLine();
}

void Door::OpenSerialLine() {
  // A record drop file with an unknown graphics character names no data format; such a
  // line is opened as 8 data bits, no parity, like the colour and monochrome kinds.
  const std::string format = Caller.LineFormat.empty() ? kLineFormat8N1 : Caller.LineFormat;
  line_ = platform_.ports.Open(LineSettings{Caller.ComPort, Config.PortSpeed, format, Caller.HandedOver});
  Term.Line = line_.get();
}

double Door::ClockSeconds() { return clock_.Seconds(); }

void Door::PollHotKeys() {
  if (sysop_ != nullptr) sysop_->PollHotKeys();
}

std::optional<long long> Door::MinutesLeft() {
  if (!ClockStarted) return std::nullopt;
  return MinutesLeftNow();
}

StatusFacts Door::Status() { return StatusFacts{Caller.UserName, kTitle, Caller.CallerSpeed}; }

long long Door::MinutesLeftNow() { return WholeMinutes(EndTime - ClockSeconds()); }

void Door::StartClock() {
  const double start = ClockSeconds();
  const double minutes = NumericValue(Caller.MinutesLeft);
  EndTime = start + minutes * 60 - 60;
  WarningArmed = true;
  ClockStarted = true;
}

void Door::CheckTimeLimit() {
  if (!ClockStarted) return;
  if (ClockSeconds() > EndTime) {
    Term.DropUnsentOutput();
    Term.NoticeText = "TIME LIMIT EXCEEDED!";
    Term.ShowNotice();
    CloseAndExit(VisitEnd::kTimeLimit);
  }
}

void Door::CheckTimeWarning() {
  if (!ClockStarted) return;
  const double threshold = EndTime - 180;
  if (ClockSeconds() > threshold && WarningArmed) {
    Term.NoticeText = "** YOU HAVE" + NumberText(MinutesLeftNow()) + " MINUTES REMAINING!! **";
    Term.StartNoticeLine();
    Term.SendRemote("\x07\r");
    Term.ShowNotice();
    WarningArmed = false;
  }
}

std::optional<double> Door::NextTimeCheck() {
  if (!ClockStarted) return std::nullopt;
  return WarningArmed ? EndTime - 180 : EndTime;
}

void Door::CheckTimes() {
  CheckTimeLimit();
  CheckTimeWarning();
}

void Door::CheckCarrier() {
  if (platform_.waiter.TerminationRequested()) CloseAndExit(VisitEnd::kTerminated);
  if (Term.LocalMode || !line_ || CarrierWatchHeld) return;
  if (line_->CarrierPresent()) return;
  // The caller has hung up: a notice for the sysop only, centred on row 5.
  Screen& screen = platform_.screen;
  screen.SetWindow(1, kScreenRows);
  screen.ClearAll();
  for (int i = 0; i < 4; ++i) screen.NewLine();
  screen.SetColor(12, 0);
  const long long room = 51 - static_cast<long long>(Config.BbsName.size());
  screen.Locate(screen.Row(), room >= 2 ? static_cast<int>(room / 2) : 1);
  Term.LocalLine("Carrier Dropped - Returning to " + Config.BbsName);
  CloseAndExit(VisitEnd::kCarrierLost);
}

void Door::HandBack() {
  Term.OutText = "Closing ";
  Term.ShowCyan();
  Term.OutText = kDoorName;
  Term.ShowYellow();
  Term.EndLine();
  Term.OutText = "Now Returning to BBS";
  Term.ShowGreen();
  Term.EndLine();
  CloseAndExit(handing_back_after_failure_ ? VisitEnd::kFailure : VisitEnd::kHandedBack);
}

void Door::CloseAndExit(VisitEnd why) {
  // What the caller is still to get goes to the line, never waited for here: closing gives it
  // a short while. Files close as the stack unwinds; the line is closed with DTR left on.
  Term.SendGathered();
  // The BBS gets its caller back in the terminal's own colours, however the visit ends.
  if (Term.AnsiOn && why != VisitEnd::kCarrierLost) {
    Term.SendRemote("\x1b[0m");
    Term.SendGathered();
  }
  if (line_) line_->Close();
  platform_.display.Flush();
  throw EndOfVisit{why};
}

int Door::CallerHandle() const {
  int handle = -1;
  if (Caller.HandedOver) {
    const double value = NumericValue(Caller.HandedOver->handle);
    if (value >= 0 && value <= std::numeric_limits<int>::max()) handle = static_cast<int>(value);
  }
  return handle;
}

void Door::NoteToSysop(const std::string& line) {
  if (NoteForSysop) NoteForSysop(line, CallerHandle());
}

void Door::Trap(const DoorFailure& failed) {
  const int number = failed.number;
  if (NoteForSysop) NoteForSysop(FailureNote(failed), CallerHandle());
  // Logged first: the report's own line ends can end the visit (a lost carrier, the time).
  bool logged = true;
  try {
    AppendFailureLog(dir_, FailureLogLine(kDoorName, number, FailureStage, clock_.Now()));
  } catch (const DoorFailure&) {
    logged = false;
  }
  handing_back_after_failure_ = true;
  try {
    ShowFailureReport(Term, number);
    if (!logged) Term.LocalLine(std::string(kFailureLogName) + " could not be written: this failure is not logged.");
    HandBack();
  } catch (const DoorFailure&) {
    // A failure while the report is shown: just end.
    CloseAndExit(VisitEnd::kFailure);
  }
}

}  // namespace brtr
