// The sysop's shell (Alt+D): run on the terminal whose keyboard pressed it, the door's modes put back after.
#include "host/shell_handover.h"

#include <signal.h>
#include <unistd.h>

#include <string>

#include "host/signals.h"
#include "platform/failure.h"
#include "platform/shell.h"
#include "screen/picture_sink.h"
#include "screen/renderer.h"

namespace brtr {

// The sysop's shell runs on the sysop's terminal in its own modes, below the banner the door
// has drawn. A shell that cannot be started is a failure for the door's trap, reported once
// the terminal is the door's again.
void ShellHandover::RunInteractive() {
  const bool own_terminal = terminal_.Own();
  // An Alt+D typed on an attached console runs the shell there, as does any Alt+D when the
  // door has no terminal of the sysop's.
  if (view_.Attached() && (view_.HotKeyFromConsole() || !own_terminal)) {
    view_.Flush();
    const std::optional<int> failed = console_->RunShell();
    if (failed && *failed != 0) FailFromErrno(*failed);
    return;
  }
  if (!own_terminal) return;
  terminal_.Start();
  view_.Flush();
  const std::string program = ShellProgram(lookup_ ? lookup_("SHELL") : nullptr);
  // The terminal's own colours and a visible cursor where the door's cursor stands.
  if (PictureSink* sink = terminal_.Sink()) {
    const ScreenLayout layout(screen_, sink->Size());
    terminal_.WriteLast(SysopTerminal::ResetAndCursorTo(layout.CursorRow(), layout.CursorCol()));
  }
  terminal_.LeaveModes();

  const int in_fd = terminal_.InFd();
  // Only known when this terminal is the door's controlling terminal.
  const pid_t foreground = ::tcgetpgrp(in_fd);
  const int failed = RunShellAndWait(program, in_fd, terminal_.OutFd());

  // A job-control shell that died without handing the terminal back would leave the door
  // in the background, stopped by its next terminal setting.
  if (foreground > 0 && ::tcgetpgrp(in_fd) != foreground) {
    struct sigaction old_ttou {};
    InstallHandler(SIGTTOU, SIG_IGN, 0, &old_ttou);
    ::tcsetpgrp(in_fd, foreground);
    ::sigaction(SIGTTOU, &old_ttou, nullptr);
  }

  terminal_.EnterModes();
  terminal_.RedrawWhole();
  if (failed != 0) FailFromErrno(failed);
}

}  // namespace brtr
