// The sysop's status rows, 24 and 25 of the local screen, outside the text window.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "terminal/terminal_hooks.h"

namespace brtr {

class StatusRows {
 public:
  // A row's blanks: the status colours reach column 79.
  static constexpr int kRowBlanks = 79;

  // `shown` is where the minutes figure as last drawn is kept.
  StatusRows(Platform& platform, TerminalHooks& hooks, std::string& shown)
      : platform_(platform), hooks_(hooks), shown_(shown) {}

  // The minutes figure drawn again when the whole minutes have changed.
  void RefreshMinutes();
  // Both rows drawn again on a cleared screen, the text window set and nothing else drawn.
  void Redraw();
  // Both rows drawn on the local screen and kept out of the text window, nothing else
  // touched.
  void Show();

 private:
  void Write(std::string_view figure);

  Platform& platform_;
  TerminalHooks& hooks_;
  std::string& shown_;
};

}  // namespace brtr
