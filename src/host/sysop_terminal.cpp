// The sysop's terminal: raw mode and non-blocking flags set and put back, the picture, the keys.
#include "host/sysop_terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "host/monotonic.h"
#include "host/signals.h"
#include "screen/renderer.h"

namespace brtr {
namespace {

// How long the door, as it ends or hands the terminal to the shell, waits for a sysop's
// terminal that takes no output; during the visit it never waits for it at all.
constexpr int kLastDrawingMs = 1000;
// The most one read from the sysop's keyboard takes in.
constexpr std::size_t kKeyChunk = 256;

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

void AppendCursorTo(std::string& out, int row, int col) {
  out += "\x1b[" + std::to_string(row) + ';' + std::to_string(col) + 'H';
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

void SysopTerminal::ReadKeys() {
  std::uint8_t buffer[kKeyChunk];
  for (;;) {
    const ssize_t n = ::read(in_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      // End of file or EIO: the sysop's terminal has gone, and is never read again.
      keyboard_dead_ = true;
      break;
    }
    const long long now = MonotonicMs();
    for (ssize_t i = 0; i < n; ++i) decoder_.Feed(buffer[i], now);
    if (static_cast<std::size_t>(n) < sizeof buffer) break;
  }
  decoder_.Expire(MonotonicMs());
}

// Leaves the last picture on screen with the terminal's own colours and cursor, and the
// keyboard as it was. The cursor goes to the first line below the door's 80x25 area without
// scrolling, so the whole picture (a failure report on its top row too) stays in view; a
// terminal with no line below it gives up its last row, the hot keys' legend.
void SysopTerminal::Restore() {
  if (DisplayOn() && sink_->Drawn()) {
    PictureSink& sink = *sink_;
    sink.FinishWithin(kLastDrawingMs);
    std::string bytes(kResetAttributes);
    const TerminalSize size = sink.Size();
    if (size.rows > kScreenRows) {
      AppendCursorTo(bytes, kScreenRows + 1, 1);
    } else {
      AppendCursorTo(bytes, size.rows, 1);
      bytes += "\x1b[2K";
    }
    sink.Write(std::move(bytes));
    sink.FinishWithin(kLastDrawingMs);
  }
  SignalHandlers::ArmScreenReset(false);
  LeaveRaw();
  if (saved_out_fl_ >= 0) ::fcntl(out_fd_, F_SETFL, saved_out_fl_);
}

// The terminal's own colours and a visible cursor where the door's cursor stands.
void SysopTerminal::HandOver(const Screen& screen) {
  if (DisplayOn()) {
    PictureSink& sink = *sink_;
    sink.FinishWithin(kLastDrawingMs);
    std::string handover(kResetAttributes);
    const ScreenLayout layout(screen, sink.Size());
    AppendCursorTo(handover, layout.CursorRow(), layout.CursorCol());
    sink.Write(std::move(handover));
    sink.FinishWithin(kLastDrawingMs);
  }
  LeaveRaw();
  if (saved_out_fl_ >= 0) ::fcntl(out_fd_, F_SETFL, saved_out_fl_);
}

void SysopTerminal::TakeBack() {
  if (saved_out_fl_ >= 0) ::fcntl(out_fd_, F_SETFL, saved_out_fl_ | O_NONBLOCK);
  EnterRaw();
  if (sink_) sink_->RedrawWhole();
}

void SysopTerminal::Detach() {
  if (detached_) return;
  if (started_) Restore();
  detached_ = true;
}

}  // namespace brtr
