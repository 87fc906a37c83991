// One visit of the door: its startup, its records, the caller's line and the ways out.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "door/drop_files.h"
#include "door/visit_exit.h"
#include "door/visit_timer.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "terminal/terminal.h"

namespace brtr {

inline constexpr const char* kDoorName = "The Barterama Door";
inline constexpr const char* kDoorVersion = "1.52";

// Thrown by CloseAndExit to leave the visit from any depth; only Door::Run catches it.
struct EndOfVisit {
  VisitEnd why;
};

// The sysop's hot keys, served by the layer above the door: armed once during startup, and
// given their turn at every poll point of the visit.
class SysopHooks {
 public:
  virtual ~SysopHooks() = default;
  virtual void ArmHotKeys() = 0;
  virtual void PollHotKeys() = 0;
};

class Door final : public TerminalHooks {
 public:
  // `work_dir` is the directory the door's relative file names are taken from.
  Door(Platform& platform, const std::string& work_dir = ".");
  ~Door() override;

  // The visit's activities once startup is done; when they return, the caller is handed back.
  using Activities = std::function<void(Door&)>;
  VisitEnd Run(const std::string& argument, const Activities& activities);

  // Records of the visit.
  std::string ConfigPath;
  // The drop file's path given on the command line; when set it wins over configuration
  // line 4, so that one configuration serves every node.
  std::string DropFileArgument;
  // Told of every failure the trap receives, as one line that names the failure, the file or
  // device and the system's error: for the sysop's own log, never for the caller. The door
  // passes the DOOR32.SYS handle (or -1), so the log can tell where the caller is.
  std::function<void(const std::string& line, int caller_handle)> NoteForSysop;
  // Tells the sysop's log (NoteForSysop) of a problem that does not end the visit.
  void NoteToSysop(const std::string& line) { exit_.Note(line); }
  DoorConfig Config;
  CallerInfo Caller;
  Terminal Term;
  VisitTimer Timer;
  int FailureStage = 0;
  // While set, a lost carrier is not acted on (a termination request still is), so work that
  // must end whole (the bulletins) goes on; a CheckCarrier after it reports the loss.
  bool CarrierWatchHeld = false;

  bool IsLocalStart() const;  // started with the word LOCAL
  // The caller's line as `barterama --list` shows it: COMn, LOCAL, or the handed-over descriptor.
  std::string PortShown() const { return PortOf(Caller); }

  // Startup pieces.
  void SetLocalDefaults() { SetLocalRecords(Records()); }
  void ReadConfiguration() { ReadConfigurationFile(Records(), ConfigPath, DropFileArgument); }
  void ReadDropFile();
  void OpenSerialLine();

  // The clock.
  double ClockSeconds() { return Timer.ClockSeconds(); }
  void StartClock() { Timer.StartClock(Caller.MinutesLeft); }
  void CheckTimeLimit();
  void CheckTimeWarning() { Timer.CheckTimeWarning(); }
  long long MinutesLeftNow() { return Timer.MinutesLeftNow(); }

  // The sysop's hot keys; a door without them has none.
  void SetSysop(SysopHooks* sysop) { sysop_ = sysop; }
  void PollHotKeys() override;
  std::optional<long long> MinutesLeft() override { return Timer.MinutesLeft(); }
  std::optional<double> NextTimeCheck() override { return Timer.NextTimeCheck(); }
  StatusFacts Status() override;

  // The ways out.
  void CheckCarrier() override { exit_.CheckCarrier(); }
  void CheckTimes() override;
  [[noreturn]] void HandBack() { exit_.HandBack(); }
  [[noreturn]] void CloseAndExit(VisitEnd why) override { exit_.CloseAndExit(why); }

  Platform& platform() { return platform_; }
  const WorkDir& Dir() const { return dir_; }
  SerialLine* Line() { return line_.get(); }

 private:
  void Startup();
  StartupRecords Records() { return StartupRecords{dir_, Config, Caller, Term}; }

  Platform& platform_;
  WorkDir dir_;
  VisitClock clock_;
  std::unique_ptr<SerialLine> line_;
  SysopHooks* sysop_ = nullptr;
  VisitExit exit_;
};

}  // namespace brtr
