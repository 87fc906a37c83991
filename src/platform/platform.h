// What the door needs of its host: the thin interfaces the rest of the door is built on.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/serial_line.h"
#include "screen/keys.h"
#include "screen/screen.h"

namespace brtr {

// Draws the screen model on the sysop's terminal, when there is one.
class Display {
 public:
  virtual ~Display() = default;
  virtual void Flush() = 0;   // draw now
  virtual void Update() = 0;  // draw if the last drawing is more than a moment old
};

// The sysop's keyboard. Decoded keys wait in Keys(); hot keys are kept out of it.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // The next key the sysop has typed. Keys are taken in as they come: by every wait that
  // finds the keyboard ready, and now and then while the door writes without waiting.
  std::optional<PcKey> ReadKey() { return keys_.Pop(); }
  KeyQueue& Keys() { return keys_; }
  // Takes in what the sysop has typed so far, without waiting.
  virtual void Pump() {}
  // There is a sysop's keyboard to read: a terminal of the sysop's that has not gone away.
  virtual bool Present() const { return true; }

 private:
  KeyQueue keys_;
};

// Blocks until the keyboard or the line may have input, the line hangs up, a signal asks the
// door to end, a hot key can be served (unless `hot_keys` is false: a wait that serves none
// must not wake for them), or the timeout (milliseconds; none: no limit) has passed. Never spins.
// The line's unsent output goes meanwhile; a line whose output is backlogged is watched for
// room only, its input left where it is.
class Waiter {
 public:
  virtual ~Waiter() = default;
  virtual void WaitForInput(std::optional<long long> timeout_ms, SerialLine* line,
                            bool hot_keys = true) = 0;
  // Blocks until the line takes more of its unsent output or hangs up, a hot key can be
  // served, a signal asks the door to end, or the timeout has passed. The line's input is not
  // watched, and the sysop's ordinary keys stay queued without ending the wait.
  virtual void WaitForOutput(std::optional<long long> timeout_ms, SerialLine* line) = 0;
  // SIGTERM or SIGHUP has asked the door to end.
  virtual bool TerminationRequested() = 0;
};

// What `barterama --list` tells of a running visit.
struct VisitInfo {
  std::string port;  // the drop file's COMn, or LOCAL
  std::string caller;
  std::string speed;
  long long minutes_left = 0;
};

// The sysop's console that attaches over a socket (barterama --attach). The door tells it
// who the caller is once it knows, and it asks when someone lists the visits.
class Console {
 public:
  virtual ~Console() = default;
  virtual void Describe(std::function<VisitInfo()> describe) = 0;
};

// Runs the sysop's interactive command shell in the foreground.
class Shell {
 public:
  virtual ~Shell() = default;
  virtual void RunInteractive() = 0;
};

struct Platform {
  Screen& screen;
  Display& display;
  Keyboard& keyboard;
  SerialPorts& ports;
  Clock& clock;
  Waiter& waiter;
  Shell& shell;
  Console& console;
};

}  // namespace brtr
