// One visit's life: startup from its records, the caller's line opened, the activities run.
#include "door/door.h"

#include <string>

#include "platform/failure.h"
#include "platform/termination.h"
#include "terminal/text.h"

namespace brtr {
namespace {

// The door's title on the sysop's status row: its name and version.
const std::string kTitle = std::string(kDoorName) + " " + kDoorVersion;

}  // namespace

Door::Door(Platform& platform, const std::string& work_dir)
    : Term(platform, clock_, *this),
      Timer(clock_, Term),
      platform_(platform),
      dir_(work_dir),
      clock_(platform.clock),
      exit_(*this) {}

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
      exit_.Trap(failed);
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

void Door::ReadDropFile() {
  if (ReadCallerDropFile(Records())) OpenSerialLine();
}

void Door::OpenSerialLine() {
  // A record drop file with an unknown graphics character names no data format; such a
  // line is opened as 8 data bits, no parity, like the colour and monochrome kinds.
  const std::string format = Caller.LineFormat.empty() ? kLineFormat8N1 : Caller.LineFormat;
  line_ = platform_.ports.Open(LineSettings{Caller.ComPort, Config.PortSpeed, format, Caller.HandedOver});
  Term.Line = line_.get();
}

void Door::PollHotKeys() {
  if (sysop_ != nullptr) sysop_->PollHotKeys();
}

StatusFacts Door::Status() { return StatusFacts{Caller.UserName, kTitle, Caller.CallerSpeed}; }

void Door::CheckTimeLimit() {
  if (Timer.TimeLimitPassed()) CloseAndExit(VisitEnd::kTimeLimit);
}

void Door::CheckTimes() {
  CheckTimeLimit();
  CheckTimeWarning();
}

}  // namespace brtr
