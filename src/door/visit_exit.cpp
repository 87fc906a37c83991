// The ways a visit ends: the caller handed back, the carrier lost, a failure trapped and reported.
#include "door/visit_exit.h"

#include <limits>
#include <string>

#include "door/door.h"
#include "terminal/failure_trap.h"
#include "terminal/text.h"

namespace brtr {
namespace {

// The DOOR32.SYS handle of the caller's line, or -1, for the sysop's log.
int CallerHandle(const CallerInfo& caller) {
  if (!caller.HandedOver) return -1;
  const double value = NumericValue(caller.HandedOver->handle);
  if (value >= 0 && value <= std::numeric_limits<int>::max()) return static_cast<int>(value);
  return -1;
}

// The caller has hung up: a notice for the sysop only, centred on row 5.
void ShowCarrierDropped(Screen& screen, Terminal& term, const std::string& bbs_name) {
  screen.SetWindow(1, kScreenRows);
  screen.ClearAll();
  for (int i = 0; i < 4; ++i) screen.NewLine();
  screen.SetColor(12, 0);
  const long long room = 51 - static_cast<long long>(bbs_name.size());
  screen.Locate(screen.Row(), room >= 2 ? static_cast<int>(room / 2) : 1);
  term.LocalLine("Carrier Dropped - Returning to " + bbs_name);
}

}  // namespace

VisitExit::VisitExit(Door& door) : door_(door), term_(door.Term) {}

void VisitExit::CheckCarrier() {
  if (door_.platform().waiter.TerminationRequested()) CloseAndExit(VisitEnd::kTerminated);
  if (term_.LocalMode || door_.Line() == nullptr || door_.CarrierWatchHeld) return;
  if (door_.Line()->CarrierPresent()) return;
  ShowCarrierDropped(door_.platform().screen, term_, door_.Config.BbsName);
  CloseAndExit(VisitEnd::kCarrierLost);
}

void VisitExit::HandBack() {
  term_.OutText = "Closing ";
  term_.ShowCyan();
  term_.OutText = kDoorName;
  term_.ShowYellow();
  term_.EndLine();
  term_.OutText = "Now Returning to BBS";
  term_.ShowGreen();
  term_.EndLine();
  CloseAndExit(handing_back_after_failure_ ? VisitEnd::kFailure : VisitEnd::kHandedBack);
}

void VisitExit::CloseAndExit(VisitEnd why) {
  // What the caller is still to get goes to the line, never waited for here: closing gives it
  // a short while. Files close as the stack unwinds; the line is closed with DTR left on.
  term_.SendGathered();
  // The BBS gets its caller back in the terminal's own colours, however the visit ends.
  if (term_.AnsiOn && why != VisitEnd::kCarrierLost) {
    term_.SendRemote("\x1b[0m");
    term_.SendGathered();
  }
  if (door_.Line() != nullptr) door_.Line()->Close();
  door_.platform().display.Flush();
  throw EndOfVisit{why};
}

void VisitExit::Note(const std::string& line) {
  if (door_.NoteForSysop) door_.NoteForSysop(line, CallerHandle(door_.Caller));
}

void VisitExit::Trap(const DoorFailure& failed) {
  const int number = failed.number;
  if (door_.NoteForSysop) door_.NoteForSysop(FailureNote(failed), CallerHandle(door_.Caller));
  // Logged first: the report's own line ends can end the visit (a lost carrier, the time).
  bool logged = true;
  try {
    AppendFailureLog(door_.Dir(), FailureLogLine(kDoorName, number, door_.FailureStage, door_.platform().clock.Now()));
  } catch (const DoorFailure&) {
    logged = false;
  }
  handing_back_after_failure_ = true;
  try {
    ShowFailureReport(term_, number);
    if (!logged) term_.LocalLine(std::string(kFailureLogName) + " could not be written: this failure is not logged.");
    HandBack();
  } catch (const DoorFailure&) {
    // A failure while the report is shown: just end.
    CloseAndExit(VisitEnd::kFailure);
  }
}

}  // namespace brtr
