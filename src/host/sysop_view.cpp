// What the sysop sees and types: drawing on the terminal and the console in turn, reading the keys.
#include "host/sysop_view.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "host/monotonic.h"

namespace brtr {
namespace {

// While the door writes without waiting, the sysop's keyboard is read this often, so that a
// hot key pressed in the middle of a screen or of the ad-file work is marked at once.
constexpr long long kBusyKeyReadMs = 10;
// The most one read from the sysop's keyboard takes in.
constexpr std::size_t kKeyChunk = 256;

}  // namespace

SysopView::SysopView(SysopTerminal& terminal, std::optional<ConsoleServer>& console, const Screen& screen)
    : terminal_(terminal),
      console_(console),
      screen_(screen),
      // The first timed drawing comes a moment after start, leaving the door time to learn
      // whether its caller is on stdio.
      last_flush_ms_(MonotonicMs()) {}

bool SysopView::Present() const { return terminal_.KeysOn() || Attached(); }

void SysopView::Flush() {
  terminal_.Start();
  if (!terminal_.DisplayOn() && !Attached()) return;
  last_flush_ms_ = MonotonicMs();
  // The terminal the sysop typed on shows the echo first; the other one a moment after.
  const bool console_first = Attached() && console_typed_last_;
  if (console_first) console_->Show(screen_);
  terminal_.Draw(screen_);
  if (Attached() && !console_first) console_->Show(screen_);
}

void SysopView::FlushLast() {
  terminal_.Start();
  if (!terminal_.DisplayOn() && !Attached()) return;
  if (Attached()) console_->Show(screen_);
  terminal_.DrawLast(screen_);
}

void SysopView::Update() {
  const long long now = MonotonicMs();
  if (now - last_key_read_ms_ >= kBusyKeyReadMs) Pump();
  if (Drawing() && FlushDue(now)) Flush();
}

void SysopView::Pump() {
  if (!terminal_.KeysOn()) return;
  last_key_read_ms_ = MonotonicMs();
  std::uint8_t buffer[kKeyChunk];
  for (;;) {
    const ssize_t n = ::read(terminal_.InFd(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      // End of file or EIO: the sysop's terminal has gone, and is never read again.
      terminal_.KeyboardGone();
      break;
    }
    const long long now = MonotonicMs();
    for (ssize_t i = 0; i < n; ++i) decoder_.Feed(buffer[i], now);
    if (static_cast<std::size_t>(n) < sizeof buffer) break;
  }
  decoder_.Expire(MonotonicMs());
  while (std::optional<PcKey> key = decoder_.Next()) {
    console_typed_last_ = false;
    if (Keys().Push(*key)) hot_key_from_console_ = false;
  }
}

}  // namespace brtr
