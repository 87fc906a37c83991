// The caller's line: a serial port, a pty, a socket or the door's own standard input and output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brtr {

class SerialLine {
 public:
  virtual ~SerialLine() = default;
  // True when a received byte is waiting. Takes in what has arrived; never waits. While the
  // output is backlogged nothing new is taken in: a caller who reads nothing costs no memory.
  virtual bool HasInput() = 0;
  // The next received byte; call only after HasInput() said yes.
  virtual std::uint8_t ReadByte() = 0;
  // Sends the whole buffer: what the line takes now is written at once, the rest waits in the
  // line's queue and goes as the line takes it. Never waits. A caller who has gone away is a
  // lost carrier, not a failure.
  virtual void Send(std::string_view bytes) = 0;
  // The bytes Send() accepted that the line has not taken yet.
  virtual std::size_t UnsentBytes() const { return 0; }
  // The queue is at its cap: the caller takes nothing for now, and the door waits for the
  // line (watching it for output only) before it sends or reads more.
  virtual bool OutputBacklogged() const { return false; }
  // The descriptor output goes to, which a wait watches for room while bytes are unsent.
  virtual int WriteFd() const { return PollFd(); }
  // A wait that watched WriteFd() for room saw these poll() events on it: the line writes
  // what it takes now.
  virtual void PolledOutput(short revents) { (void)revents; }
  // Forgets the unsent bytes: the caller who stopped reading gets the notice that ends the
  // visit next, not what came before it.
  virtual void DropUnsent() {}
  // Carrier detect where the device has modem lines; elsewhere "the other end is still there".
  virtual bool CarrierPresent() = 0;
  // Closes the line and leaves DTR on, so the modem keeps the call. The unsent bytes get a
  // short while to go (none once the door is told to end or the caller has hung up), and what
  // is left then is dropped. Safe to call twice.
  virtual void Close() = 0;
  // The descriptor a wait watches for input and hang-up; -1 when there is none.
  virtual int PollFd() const { return -1; }
  // A wait that watched PollFd() saw these poll() events on it (0: it saw none), so the line
  // knows without asking again whether there is input, or a hang-up.
  virtual void Polled(short revents) { (void)revents; }
  // True when carrier loss cannot wake a wait (a modem's DCD line), so waits look again now and then.
  virtual bool NeedsCarrierPolling() const { return false; }
};

// A line the BBS opened itself and handed over on a descriptor (as DOOR32.SYS names it).
struct HandedOverLine {
  enum class Kind {
    kSerial,  // a serial line: the descriptor must be a terminal
    kTelnet,  // a socket that still speaks telnet
  };
  Kind kind = Kind::kSerial;
  std::string handle;  // the descriptor's number, as the drop file writes it
  bool operator==(const HandedOverLine&) const = default;
};

// Where and how the door opens the caller's line.
struct LineSettings {
  std::string port;    // "COM1", "COM2", ...; may be empty when a line is handed over
  std::string speed;   // bits per second as decimal text
  std::string format;  // ",N,8,1,CS,DS,CD" or ",E,7,1,CS,DS,CD"
  // The line the BBS handed over, used unless the sysop's setting for `port` names another.
  std::optional<HandedOverLine> handed_over = std::nullopt;
};

class SerialPorts {
 public:
  virtual ~SerialPorts() = default;
  // Opens the line; a missing device or bad settings throw a DoorFailure.
  virtual std::unique_ptr<SerialLine> Open(const LineSettings& settings) = 0;
};

}  // namespace brtr
