// The caller's input: read in whole chunks, telnet's commands taken out, UTF-8 turned into CP437.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "line/caller_charset.h"
#include "line/line_state.h"
#include "line/send_queue.h"
#include "line/telnet.h"

namespace brtr {

class LineInput {
 public:
  // Reads `fd`; a telnet line's answers to the client go out through `replies`.
  LineInput(int fd, bool telnet, CallerCharset charset, LineState& state, SendQueue& replies)
      : fd_(fd), telnet_(telnet), charset_(charset), state_(state), replies_(replies) {}
  LineInput(const LineInput&) = delete;
  LineInput& operator=(const LineInput&) = delete;

  bool Buffered() const { return pos_ < buffer_.size(); }
  // The last look found nothing new: no read is worth its system call until the next wait.
  bool Quiet() const { return input_ == Ready::kQuiet; }
  // Reads what has come, if anything, and says whether a byte is buffered now.
  bool Look() {
    TakeIn(input_ == Ready::kReady);
    return Buffered();
  }
  // What a wait's poll() saw of the line's descriptor.
  void Polled(short revents);
  std::uint8_t ReadByte();
  // A hang-up has shown while bytes were still to be read.
  bool HangUpSeen() const { return hang_up_seen_; }
  // Reads once what has arrived, if anything, without waiting. A line a wait found ready is
  // read at once; otherwise (an inherited descriptor may block) it is asked first.
  void TakeIn(bool ready_known = false);
  // A hang-up with nothing left to read ends the call; bytes that came before it are still
  // the caller's, and the end of file after them ends it.
  void WatchForHangUp();
  std::string TelnetOffer() { return telnet_session_.Offer(); }
  void Clear() {
    buffer_.clear();
    pos_ = 0;
  }

 private:
  void Store(const unsigned char* raw, std::size_t size);

  // What is known of the line's input: look before reading, read at once, or nothing new.
  enum class Ready { kUnknown, kReady, kQuiet };

  int fd_;
  bool telnet_;
  CallerCharset charset_;
  LineState& state_;
  SendQueue& replies_;
  Ready input_ = Ready::kUnknown;
  bool hang_up_seen_ = false;
  TelnetSession telnet_session_;
  std::string telnet_data_;  // a UTF-8 caller's data bytes, out of telnet, not yet decoded
  Utf8KeyDecoder utf8_keys_;
  std::string buffer_;  // received data bytes; the next one is at pos_
  std::size_t pos_ = 0;
};

}  // namespace brtr
