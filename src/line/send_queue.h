// The caller's output on its way out: written without waiting, the rest kept until the line takes it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "line/line_state.h"

namespace brtr {

// Unsent output beyond this is a backlog: the door waits for the line before it sends or
// reads more, so a caller who reads nothing costs no more memory than this and a screen.
inline constexpr std::size_t kUnsentCap = 64 * 1024;

class SendQueue {
 public:
  // Writes to `fd` (a socket: `socket`); a write that shows the caller gone marks `state`.
  SendQueue(int fd, bool socket, LineState& state) : fd_(fd), socket_(socket), state_(state) {}
  SendQueue(const SendQueue&) = delete;
  SendQueue& operator=(const SendQueue&) = delete;

  // Writes what the line takes of the bytes as they are, behind any unsent ones, and keeps
  // the rest. A line that takes everything costs one system call.
  void Put(std::string_view bytes);
  std::size_t Unsent() const { return state_.Gone() ? 0 : unsent_.size() - unsent_pos_; }
  // The line has room again (POLLOUT) or said why not; true when a hang-up is to be looked at.
  bool Polled(short revents);
  void Drop() {
    unsent_.clear();
    unsent_pos_ = 0;
  }
  // The rest of the output gets a short while to go as the door closes the line.
  void Finish();

 private:
  void WriteUnsent();
  std::size_t WriteNow(std::string_view bytes);

  int fd_;
  bool socket_;
  LineState& state_;
  std::string unsent_;  // output the line has not taken yet; the next byte is at unsent_pos_
  std::size_t unsent_pos_ = 0;
};

}  // namespace brtr
