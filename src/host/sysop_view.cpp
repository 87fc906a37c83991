// What the sysop sees and types: drawing on the terminal and the console in turn, reading the keys.
#include "host/sysop_view.h"

#include "host/monotonic.h"

namespace brtr {
namespace {

// While the door writes without waiting, the sysop's keyboard is read this often, so that a
// hot key pressed in the middle of a screen or of the ad-file work is marked at once.
constexpr long long kBusyKeyReadMs = 10;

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

void SysopView::Update() {
  const long long now = MonotonicMs();
  if (now - last_key_read_ms_ >= kBusyKeyReadMs) Pump();
  if (Drawing() && FlushDue(now)) Flush();
}

void SysopView::Pump() {
  if (!terminal_.KeysOn()) return;
  last_key_read_ms_ = MonotonicMs();
  terminal_.ReadKeys();
  while (std::optional<PcKey> key = terminal_.NextKey()) {
    console_typed_last_ = false;
    if (Keys().Push(*key)) hot_key_from_console_ = false;
  }
}

}  // namespace brtr
