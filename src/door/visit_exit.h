// The ways a visit ends: the caller handed back, the carrier lost, a failure trapped.
#pragma once

#include <string>

#include "platform/failure.h"
#include "terminal/terminal.h"

namespace brtr {

class Door;

class VisitExit {
 public:
  explicit VisitExit(Door& door);

  // Ends the visit at once when termination is asked for or the caller has hung up.
  void CheckCarrier();
  // Says goodbye and ends the visit: handed back, or a failure once one was trapped.
  [[noreturn]] void HandBack();
  // Sends what is left, closes the line and leaves the visit from any depth.
  [[noreturn]] void CloseAndExit(VisitEnd why);
  // A failed file or device operation: noted for the sysop, logged, reported, handed back.
  [[noreturn]] void Trap(const DoorFailure& failed);
  // Tells the sysop's log of a problem that does not end the visit.
  void Note(const std::string& line);

 private:
  Door& door_;
  Terminal& term_;
  bool handing_back_after_failure_ = false;
};

}  // namespace brtr
