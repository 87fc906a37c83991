// The sysop's terminal: its modes (raw keys, non-blocking output) set and put back, the picture drawn on it.
#pragma once

#include <termios.h>

#include <optional>
#include <string>

#include "screen/picture_sink.h"
#include "screen/screen.h"

namespace brtr {

class SysopTerminal {
 public:
  // `in_fd` is the keyboard and `out_fd` the screen, each used only when it is a terminal.
  // `detached`: the caller is on them, and neither is ever used.
  SysopTerminal(int in_fd, int out_fd, bool detached);
  SysopTerminal(const SysopTerminal&) = delete;
  SysopTerminal& operator=(const SysopTerminal&) = delete;

  int InFd() const { return in_fd_; }
  int OutFd() const { return out_fd_; }
  bool Started() const { return started_; }
  bool Detached() const { return detached_; }
  // Both the keyboard and the screen are terminals and the caller is on neither.
  bool Own() const { return !detached_ && keys_are_tty_ && screen_is_tty_; }
  bool DisplayOn() const { return screen_is_tty_ && !detached_ && !(sink_ && sink_->Broken()); }
  bool KeyboardOn() const { return keys_are_tty_ && !detached_ && !keyboard_dead_; }
  // The keys are read: the keyboard is there and raw.
  bool KeysOn() const { return KeyboardOn() && raw_; }
  // The sink of a terminal that has started and is on; null otherwise.
  PictureSink* Sink() { return DisplayOn() ? &*sink_ : nullptr; }

  // At the first drawing: termios saved, raw mode, non-blocking keys and screen.
  void Start();
  // Draws `screen` on the terminal, sized anew after a resize.
  void Draw(const Screen& screen);
  // The visit's last drawing: after what is still in flight, so the sysop is left with the
  // picture as the visit ended, not one that a slow terminal kept from being drawn.
  void DrawLast(const Screen& screen);
  // The keyboard has reached its end or failed: it is never read again.
  void KeyboardGone() { keyboard_dead_ = true; }
  // Leaves the last picture in view and the keyboard and screen as they were.
  void Restore();
  // Writes `bytes` after the last drawing, waiting a moment for a terminal that takes no
  // output: only at the end, or when the terminal goes to a shell.
  void WriteLast(std::string bytes);
  // The terminal's own colours and a visible cursor at `row`, `col` (from 1).
  static std::string ResetAndCursorTo(int row, int col);
  // The keyboard and screen in the modes they had before the door, and back in the door's.
  void LeaveModes();
  void EnterModes();
  void RedrawWhole() {
    if (sink_) sink_->RedrawWhole();
  }
  // From now on the caller is on the terminal: restored first if it was drawn on.
  void Detach();

 private:
  void EnterRaw();
  void LeaveRaw();

  int in_fd_;
  int out_fd_;
  bool screen_is_tty_;
  bool keys_are_tty_;
  bool detached_;
  bool keyboard_dead_ = false;
  bool started_ = false;
  bool raw_ = false;
  termios saved_termios_{};
  int saved_fl_ = -1;
  int saved_out_fl_ = -1;
  // Once started: a terminal that takes nothing (Scroll Lock, a frozen ssh session) is written
  // to as it takes more, never waited for.
  std::optional<PictureSink> sink_;
};

}  // namespace brtr
