// The sysop's terminal: its modes (raw keys, non-blocking output), the picture drawn on it, the keys read from it.
#pragma once

#include <termios.h>

#include <optional>

#include "screen/key_decoder.h"
#include "screen/keys.h"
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
  // Reads what the keyboard has without waiting, and settles a lone Escape that has waited.
  void ReadKeys();
  std::optional<PcKey> NextKey() { return decoder_.Next(); }
  std::optional<long long> EscapeDeadline() const { return decoder_.Deadline(); }
  void KeyboardGone() { keyboard_dead_ = true; }
  // Leaves the last picture in view and the keyboard and screen as they were.
  void Restore();
  // The terminal goes to a shell in its own modes, the door's cursor where it stood; and back.
  void HandOver(const Screen& screen);
  void TakeBack();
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
  KeyDecoder decoder_;
};

}  // namespace brtr
