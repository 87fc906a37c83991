// The door's one poll(): the sysop's keyboard and screen, the caller's line, the signals' pipe and the console.
#pragma once

#include <poll.h>

#include <optional>
#include <vector>

#include "console/console_server.h"
#include "host/signals.h"
#include "host/sysop_terminal.h"
#include "host/sysop_view.h"
#include "platform/platform.h"

namespace brtr {

class PollWait final : public Waiter {
 public:
  PollWait(SysopTerminal& terminal, SysopView& view, SignalHandlers& signals, std::optional<ConsoleServer>& console)
      : terminal_(terminal), view_(view), signals_(signals), console_(console) {}

  void WaitForInput(std::optional<long long> timeout_ms, SerialLine* line, bool hot_keys) override;
  void WaitForOutput(std::optional<long long> timeout_ms, SerialLine* line) override;
  bool TerminationRequested() override { return SignalHandlers::TerminationRequested(); }

 private:
  bool Look(std::optional<long long> timeout_ms, SerialLine* line);

  SysopTerminal& terminal_;
  SysopView& view_;
  SignalHandlers& signals_;
  std::optional<ConsoleServer>& console_;
  std::vector<pollfd> fds_;  // kept, so a wait allocates nothing
};

}  // namespace brtr
