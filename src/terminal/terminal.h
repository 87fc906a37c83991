// The Terminal: everything the door shows goes out twice, on the sysop's local screen and,
// unless the visit is local, to the caller's terminal over the line; the caller's answers
// come back a line at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "terminal/caller_keys.h"
#include "terminal/terminal_hooks.h"
#include "terminal/terminal_text.h"

namespace brtr {

// The text out is TerminalText's (and CallerLink's, beneath it); the Terminal adds the
// answers typed, the waits for them and the prompts that end a page.
class Terminal final : public TerminalText {
 public:
  static constexpr std::size_t kMaxInput = 255;

  Terminal(Platform& platform, VisitClock& clock, TerminalHooks& hooks) : TerminalText(platform, clock, hooks) {}

  // Input state.
  std::string InputText;
  std::string TypeAhead;
  double IdleDeadline = 0;

  // A line typed on either keyboard into InputText, echoed on both screens.
  void InputLine();
  void PagePause() override;
  void ContinueOrQuit();

  // Blocks until the sysop presses a key on the local keyboard and discards it. No hot key
  // runs and none ends the wait; one pressed meanwhile stays pending.
  void WaitForLocalKey();
  // Blocks until a key may be waiting or the deadline (visit-clock seconds) has passed.
  void WaitForInput(std::optional<double> deadline);

 private:
  std::optional<std::uint8_t> NextKey();

  CallerKeys keys_;
};

}  // namespace brtr
