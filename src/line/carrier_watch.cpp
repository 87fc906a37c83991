// Whether the caller is still there: hang-ups looked for after sends and waits, a modem's DCD read.
#include "line/carrier_watch.h"

#include <sys/ioctl.h>

namespace brtr {

bool CarrierWatch::Present(LineInput& input) {
  if (state_.Gone()) return false;
  if (input.HangUpSeen() && !input.Buffered()) {
    input.TakeIn();
    if (state_.hung_up) return false;
  }
  if (look_after_send_) {
    look_after_send_ = false;
    modem_look_due_ = true;
    input.WatchForHangUp();
    if (state_.hung_up) return false;
  }
  if (!modem_lines_ || !modem_look_due_) return carrier_;
  modem_look_due_ = false;
  int status = 0;
  if (::ioctl(fd_, TIOCMGET, &status) != 0) {
    state_.hung_up = true;
    return false;
  }
  carrier_ = (status & TIOCM_CAR) != 0;
  return carrier_;
}

}  // namespace brtr
