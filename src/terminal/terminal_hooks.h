// How a visit ends, and what the terminal calls back into the door that owns it.
#pragma once

#include <optional>
#include <string_view>

namespace brtr {

// How a visit ended.
enum class VisitEnd {
  kNoConfiguration,  // started without an argument
  kHandedBack,       // the farewell lines, then back to the BBS
  kFailure,          // a failure was reported and logged, then handed back
  kCarrierLost,
  kIdleLimit,
  kTimeLimit,
  kTerminated,  // SIGTERM or SIGHUP
};

// What the status rows show of the caller.
struct StatusFacts {
  std::string_view user_name;
  std::string_view title;  // the door's name and version
  std::string_view speed;
};

// What the Terminal calls back into the door that owns it.
class TerminalHooks {
 public:
  virtual ~TerminalHooks() = default;
  // After every piece sent to the caller and on every pass of an input wait.
  virtual void CheckCarrier() = 0;
  // After every ended line: the visit's time limit and its warning.
  virtual void CheckTimes() = 0;
  // At every poll point: after every piece and every ended line, on every pass of a wait.
  // A sysop's hot key that is pending runs its handler here.
  virtual void PollHotKeys() = 0;
  // Whole minutes the caller has left; nothing before the visit clock has started.
  virtual std::optional<long long> MinutesLeft() = 0;
  // When CheckTimes next has something to do (visit-clock seconds): a wait that must not
  // outlast the time limit ends a second after it. Nothing: no time check is due.
  virtual std::optional<double> NextTimeCheck() { return std::nullopt; }
  virtual StatusFacts Status() = 0;
  // Ends the visit at once; never returns.
  [[noreturn]] virtual void CloseAndExit(VisitEnd why) = 0;
};

}  // namespace brtr
