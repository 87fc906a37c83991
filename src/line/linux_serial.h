// The caller's line on Linux: a tty device, an inherited descriptor, a telnet socket or stdio.
#pragma once

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "line/caller_charset.h"
#include "platform/env_lookup.h"
#include "platform/serial_line.h"

struct termios;

namespace brtr {

// What a port name such as "COM1" stands for.
struct LineEndpoint {
  enum class Kind {
    kDevice,      // a device path the door opens itself
    kStdio,       // the door's own standard input (read) and output (write)
    kDescriptor,  // a descriptor the BBS handed over
    kTelnet,      // a descriptor the BBS handed over that still speaks telnet; the door is its server
    kTerminal,    // a serial line the BBS opened and handed over: the descriptor must be a tty
  };
  Kind kind = Kind::kDevice;
  std::string path;  // kDevice only
  int fd = -1;       // kDescriptor, kTelnet and kTerminal only

  bool operator==(const LineEndpoint&) const = default;
};

// Maps "COMn" to its endpoint: BRTR_COMn when set ("stdio", "fd:N", "telnet:N" or a device
// path), else /dev/ttyS<n-1>. A bad port name or value throws DoorFailure{kBadFileName}.
// Whether an inherited descriptor is open is checked when the line opens, not here.
LineEndpoint ResolvePort(std::string_view port, const EnvLookup& lookup);

// The character set of the caller's terminal: BRTR_CHARSET when set ("cp437", "utf-8" or
// "utf8", any case), else code page 437. Any other value throws DoorFailure{kBadFileName}.
CallerCharset LineCharset(const EnvLookup& lookup);

// The endpoint of a line to open: a line the BBS handed over (a kTerminal or kTelnet
// descriptor, its handle a whole number with blanks around allowed) unless BRTR_COMn is set
// for the port, which then wins; without a handed-over line, ResolvePort's. A handle that is
// no descriptor number throws DoorFailure{kBadFileName}.
LineEndpoint ResolveLine(const LineSettings& settings, const EnvLookup& lookup);

// The rate a speed text names in bits per second: a positive whole number, blanks around it
// allowed ("28800 " is 28800); a number too big for any device reads as the largest value.
// Any other text throws DoorFailure{kBadFileName}.
unsigned long long LineSpeed(std::string_view text);

// Makes `t` the caller's line on a tty: raw bytes, CLOCAL, CREAD, no RTS/CTS or XON/XOFF
// handshake, HUPCL cleared, and 7 data bits with even parity for a format ",E,7,..." or else
// 8 data bits without parity; one stop bit. The speed is set when the termios table has a
// code for it, and then the result is true; a rate without a code is left to SetTtySpeed and
// `t` keeps the speed it had. A speed text LineSpeed refuses throws before `t` is changed.
bool SetLineTermios(::termios& t, const LineSettings& settings);

// The descriptors open in this process now, in increasing order. Taken as the door starts,
// before it opens any of its own, it tells which descriptors the BBS handed over.
std::vector<int> OpenDescriptors();

class LinuxSerialPorts final : public SerialPorts {
 public:
  // With `open_at_start` (OpenDescriptors() taken as the door started), a descriptor named by
  // BRTR_COMn or a DOOR32.SYS handle that was not among them is refused as a bad file name.
  explicit LinuxSerialPorts(EnvLookup lookup = ::getenv, std::optional<std::vector<int>> open_at_start = std::nullopt);
  std::unique_ptr<SerialLine> Open(const LineSettings& settings) override;

 private:
  std::unique_ptr<SerialLine> OpenEndpoint(const LineEndpoint& endpoint, const LineSettings& settings);

  EnvLookup lookup_;
  std::optional<std::vector<int>> open_at_start_;
};

}  // namespace brtr
