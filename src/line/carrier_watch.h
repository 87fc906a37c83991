// Whether the caller is still there: a look after each send and each wait, and a modem's DCD.
#pragma once

#include "line/line_input.h"
#include "line/line_state.h"

namespace brtr {

class CarrierWatch {
 public:
  // `fd` is the line's read descriptor; `modem_lines`: it is a tty whose DCD tells the carrier.
  CarrierWatch(int fd, bool modem_lines, LineState& state) : fd_(fd), modem_lines_(modem_lines), state_(state) {}
  CarrierWatch(const CarrierWatch&) = delete;
  CarrierWatch& operator=(const CarrierWatch&) = delete;

  // Output has gone out, or the line has shown a hang-up the write did not: look again.
  void LookAgain() { look_after_send_ = true; }
  // A wait has seen the line after the last send: that needs no look of its own.
  void Polled() {
    look_after_send_ = false;
    modem_look_due_ = true;
  }
  // The carrier is looked at once after each send and once after each wait, not for every
  // piece of a screen: between those nothing can have told of a hang-up.
  bool Present(LineInput& input);

 private:
  int fd_;
  bool modem_lines_;
  LineState& state_;
  bool look_after_send_ = true;
  bool modem_look_due_ = true;
  bool carrier_ = true;
};

}  // namespace brtr
