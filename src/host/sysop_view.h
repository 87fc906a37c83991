// What the sysop sees and types: the picture on the terminal and the attached console, the keys of both.
#pragma once

#include <optional>

#include "console/console_server.h"
#include "host/sysop_terminal.h"
#include "platform/platform.h"
#include "screen/key_decoder.h"
#include "screen/screen.h"

namespace brtr {

// The screen is drawn at least this often while output goes on without a wait.
inline constexpr long long kUpdateIntervalMs = 200;

class SysopView final : public Display, public Keyboard {
 public:
  SysopView(SysopTerminal& terminal, std::optional<ConsoleServer>& console, const Screen& screen);

  void Flush() override;
  // The visit's last drawing, as the visit ends: the terminal shows it whole (see DrawLast).
  void FlushLast();
  void Update() override;
  void Pump() override;
  bool Present() const override;

  bool Attached() const { return console_ && console_->Attached(); }
  // There is a screen to draw: the terminal's or an attached console's.
  bool Drawing() const { return terminal_.DisplayOn() || Attached(); }
  bool FlushDue(long long now) const { return now - last_flush_ms_ >= kUpdateIntervalMs; }
  // A wait has woken: neither the screen nor the keyboard is due again right away.
  void Waited(long long now) { last_flush_ms_ = now; }
  void KeysRead(long long now) { last_key_read_ms_ = now; }
  // Where the last key and the last hot key came from: the attached console, or the terminal.
  void ConsoleTyped() { console_typed_last_ = true; }
  void ConsoleHotKey() { hot_key_from_console_ = true; }
  bool HotKeyFromConsole() const { return hot_key_from_console_; }
  // When a lone Escape typed on the terminal is settled, if one waits.
  std::optional<long long> EscapeDeadline() const { return decoder_.Deadline(); }

 private:
  SysopTerminal& terminal_;
  std::optional<ConsoleServer>& console_;
  const Screen& screen_;
  KeyDecoder decoder_;  // the terminal's bytes, into PC keys
  long long last_flush_ms_;
  long long last_key_read_ms_ = 0;
  // An Alt+D typed on the attached console runs the shell there.
  bool hot_key_from_console_ = false;
  // The last key came from the attached console: its echo is drawn there first.
  bool console_typed_last_ = false;
};

}  // namespace brtr
