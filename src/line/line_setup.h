// How an opened caller's line is wired: its descriptors set up for the visit, and put back after it.
#pragma once

#include <termios.h>

#include <optional>
#include <utility>
#include <vector>

#include "line/caller_charset.h"
#include "line/linux_serial.h"

namespace brtr {

struct LineSetup {
  int read_fd = -1;
  int write_fd = -1;
  bool close_fd = false;  // the door opened it, or the BBS handed it over for good
  bool telnet = false;
  CallerCharset charset = CallerCharset::kCp437;
  bool modem_lines = false;
  std::optional<termios> saved_termios;           // an inherited tty, put back at Close
  std::optional<unsigned long long> saved_speed;  // and its rate, which termios alone may not carry
  std::vector<std::pair<int, int>> saved_fd_flags;  // stdio descriptors, put back at Close
  std::optional<int> saved_status_flags;            // the write descriptor's O_NONBLOCK, put back at Close
  std::optional<int> saved_nodelay;                 // a TCP socket's TCP_NODELAY, put back at Close
};

// Opens a device or takes an inherited descriptor and sets it up for the visit: a tty raw at
// the settings' rate and format, close-on-exec, non-blocking output, TCP_NODELAY. Settings are
// worked out before anything is changed. With `open_at_start`, a descriptor not among them is
// refused. Failures throw DoorFailure.
LineSetup SetUpLine(const LineEndpoint& endpoint, const LineSettings& settings, CallerCharset charset,
                    const std::optional<std::vector<int>>& open_at_start);

// Puts back what SetUpLine changed and closes what the door owns. Never fails: the door is
// leaving, and a line that cannot be put back is left as it is.
void RestoreLine(const LineSetup& setup);

}  // namespace brtr
