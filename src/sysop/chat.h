// F7: the sysop and the caller type to each other until either presses Escape.
#pragma once

#include <string_view>

#include "door/door.h"

namespace brtr {

class SysopChat {
 public:
  // `hot_keys` are polled all through the chat: another key may end it.
  SysopChat(Door& door, SysopHooks& hot_keys) : door_(door), t_(door.Term), hot_keys_(hot_keys) {}

  // The chat from its opening lines to its close; the caller gets the chat's time back.
  void ChatMode();

 private:
  void ChatLoop();
  void ChatEcho(std::string_view text);
  void ChatErase();

  Door& door_;
  Terminal& t_;
  SysopHooks& hot_keys_;
};

}  // namespace brtr
