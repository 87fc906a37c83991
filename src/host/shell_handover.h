// The sysop's shell (Alt+D): the terminal handed to it in its own modes and taken back, or the console's.
#pragma once

#include <optional>

#include "console/console_server.h"
#include "host/sysop_terminal.h"
#include "host/sysop_view.h"
#include "platform/env_lookup.h"
#include "platform/platform.h"
#include "screen/screen.h"

namespace brtr {

class ShellHandover final : public Shell {
 public:
  ShellHandover(SysopTerminal& terminal, SysopView& view, std::optional<ConsoleServer>& console,
                const Screen& screen, const EnvLookup& lookup)
      : terminal_(terminal), view_(view), console_(console), screen_(screen), lookup_(lookup) {}

  void RunInteractive() override;

 private:
  SysopTerminal& terminal_;
  SysopView& view_;
  std::optional<ConsoleServer>& console_;
  const Screen& screen_;
  const EnvLookup& lookup_;
};

}  // namespace brtr
