// The door's host on Linux: the sysop's terminal, the caller's line, the clock and the shell.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "line/linux_serial.h"
#include "platform/clock.h"
#include "platform/platform.h"

namespace brtr {

struct LinuxOptions {
  int in_fd = 0;   // the sysop's keyboard, when it is a terminal
  int out_fd = 1;  // the sysop's screen, when it is a terminal
  // Where BRTR_COMn, SHELL and XDG_RUNTIME_DIR are looked up.
  EnvLookup lookup = ::getenv;
  // Offers the local screen and keyboard to `barterama --attach` over a socket.
  bool offer_console = false;
  // The descriptors open as the door started (OpenDescriptors()), before the platform opened
  // its own: a caller's line on any other descriptor is refused. None: no such check.
  std::optional<std::vector<int>> open_at_start = std::nullopt;
};

// Owns every Linux implementation and hands them out as one Platform. Construction installs
// the signal handlers; destruction draws the last screen and restores the sysop's terminal.
class LinuxPlatform {
 public:
  explicit LinuxPlatform(LinuxOptions options = {});
  ~LinuxPlatform();
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  Platform& platform();

  // The caller is on the door's own standard input and output: from now on nothing is drawn
  // and no key is read there. A terminal already drawn on is restored first. Opening a port
  // whose BRTR_COMn is "stdio" calls this itself.
  void DetachLocalConsole();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brtr
