// Somewhere the local screen is drawn: the sysop's terminal, or a console attached over a
// socket. It is written to without ever waiting: what it has not taken yet waits in the sink,
// and it gets the latest picture once it has taken the drawing in flight.
#pragma once

#include <functional>
#include <string>

#include "screen/renderer.h"
#include "screen/screen.h"

namespace brtr {

class PictureSink {
 public:
  // `fd` is written to without blocking (the owner sets it so). `wrap`, when given, turns the
  // bytes of each drawing into what goes on the descriptor (a console's frames).
  explicit PictureSink(int fd, std::function<std::string(std::string)> wrap = nullptr);

  // Draws `screen`: all of it the first time, after a resize or when asked, else only what
  // changed since the last drawing. A sink still taking the last drawing is only written to.
  void Show(const Screen& screen);
  // Raw bytes after whatever is in flight (the terminal's own colours at the end, say).
  void Write(std::string bytes);
  // Writes what the descriptor takes now; true while some is left.
  bool SendUnsent();
  // Waits up to `timeout_ms` for the descriptor to take what is left: only at the end, or
  // when the terminal is handed to a shell.
  void FinishWithin(int timeout_ms);

  void SetSize(TerminalSize size);
  void RedrawWhole() { full_redraw_ = true; }
  TerminalSize Size() const { return size_; }
  bool Drawn() const { return drawn_; }
  bool Pending() const { return !unsent_.empty(); }
  // The descriptor failed (the terminal or the console went away): it is never drawn on again.
  bool Broken() const { return broken_; }
  int Fd() const { return fd_; }

 private:
  int fd_;
  std::function<std::string(std::string)> wrap_;
  TerminalSize size_;
  bool size_changed_ = false;
  bool drawn_ = false;
  bool full_redraw_ = false;
  bool broken_ = false;
  // The picture the descriptor shows once `unsent_` (from `unsent_at_` on) has been written.
  Screen last_drawn_;
  std::string unsent_;
  std::size_t unsent_at_ = 0;
};

}  // namespace brtr
