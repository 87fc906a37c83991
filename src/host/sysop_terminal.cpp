// The sysop's terminal: raw mode and non-blocking flags set and put back, the picture drawn on it.
#include "host/sysop_terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "host/signals.h"
#include "screen/renderer.h"

namespace brtr {
namespace {

// How long the door, as it ends or hands the terminal to the shell, waits for a sysop's
// terminal that takes no output; during the visit it never waits for it at all.
constexpr int kLastDrawingMs = 1000;

constexpr std::string_view kResetAttributes = "\x1b[0m\x1b[?25h";

TerminalSize QuerySize(int fd) {
  winsize ws{};
  TerminalSize size;
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    size.rows = ws.ws_row;
    size.cols = ws.ws_col;
  }
  return size;
}

}  // namespace

SysopTerminal::SysopTerminal(int in_fd, int out_fd, bool detached)
    : in_fd_(in_fd),
      out_fd_(out_fd),
      screen_is_tty_(::isatty(out_fd) == 1),
      keys_are_tty_(::isatty(in_fd) == 1),
      detached_(detached) {}

void SysopTerminal::Start() {
  if (started_ || detached_) return;
  started_ = true;
  // Both descriptors' flags are read before either changes: they may share one open file.
  if (screen_is_tty_) saved_out_fl_ = ::fcntl(out_fd_, F_GETFL);
  if (keys_are_tty_ && ::tcgetattr(in_fd_, &saved_termios_) == 0) {
    SignalHandlers::SaveTermios(saved_termios_);
    saved_fl_ = ::fcntl(in_fd_, F_GETFL);
  }
  if (saved_out_fl_ >= 0) ::fcntl(out_fd_, F_SETFL, saved_out_fl_ | O_NONBLOCK);
  if (saved_fl_ >= 0) EnterRaw();
  if (screen_is_tty_) sink_.emplace(out_fd_);
}

void SysopTerminal::EnterRaw() {
  if (raw_ || saved_fl_ < 0) return;
  termios t = saved_termios_;
  // cfmakeraw also turns output processing off: the renderer sends its own CR and LF.
  ::cfmakeraw(&t);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  // Armed before the terminal goes raw and disarmed only once it is back: a signal that ends
  // the door in between still finds the terminal to put back.
  SignalHandlers::ArmTermiosRestore(true);
  ::tcsetattr(in_fd_, TCSANOW, &t);
  ::fcntl(in_fd_, F_SETFL, saved_fl_ | O_NONBLOCK);
  raw_ = true;
}

void SysopTerminal::LeaveRaw() {
  if (!raw_) return;
  ::tcsetattr(in_fd_, TCSANOW, &saved_termios_);
  SignalHandlers::ArmTermiosRestore(false);
  ::fcntl(in_fd_, F_SETFL, saved_fl_);
  raw_ = false;
}

void SysopTerminal::DrawLast(const Screen& screen) {
  if (DisplayOn() && sink_->Drawn()) sink_->FinishWithin(kLastDrawingMs);
  Draw(screen);
}

void SysopTerminal::Draw(const Screen& screen) {
  if (!DisplayOn()) return;
  PictureSink& sink = *sink_;
  if (!sink.Drawn() || SignalHandlers::ResizePending()) {
    SignalHandlers::TakeResize();
    sink.SetSize(QuerySize(out_fd_));
  }
  sink.Show(screen);
  if (sink.Drawn()) SignalHandlers::ArmScreenReset(true);
}

// Leaves the last picture on screen with the terminal's own colours and cursor, and the
// keyboard as it was. The cursor goes to the first line below the door's 80x25 area without
// scrolling, so the whole picture (a failure report on its top row too) stays in view; a
// terminal with no line below it gives up its last row, the hot keys' legend.
void SysopTerminal::Restore() {
  if (DisplayOn() && sink_->Drawn()) {
    const TerminalSize size = sink_->Size();
    std::string bytes = ResetAndCursorTo(size.rows > kScreenRows ? kScreenRows + 1 : size.rows, 1);
    if (size.rows <= kScreenRows) bytes += "\x1b[2K";
    WriteLast(std::move(bytes));
  }
  SignalHandlers::ArmScreenReset(false);
  LeaveModes();
}

void SysopTerminal::WriteLast(std::string bytes) {
  sink_->FinishWithin(kLastDrawingMs);
  sink_->Write(std::move(bytes));
  sink_->FinishWithin(kLastDrawingMs);
}

std::string SysopTerminal::ResetAndCursorTo(int row, int col) {
  std::string bytes(kResetAttributes);
  bytes += "\x1b[" + std::to_string(row) + ';' + std::to_string(col) + 'H';
  return bytes;
}

void SysopTerminal::LeaveModes() {
  LeaveRaw();
  if (saved_out_fl_ >= 0) ::fcntl(out_fd_, F_SETFL, saved_out_fl_);
}

void SysopTerminal::EnterModes() {
  if (saved_out_fl_ >= 0) ::fcntl(out_fd_, F_SETFL, saved_out_fl_ | O_NONBLOCK);
  EnterRaw();
}

void SysopTerminal::Detach() {
  if (detached_) return;
  if (started_) Restore();
  detached_ = true;
}

}  // namespace brtr
