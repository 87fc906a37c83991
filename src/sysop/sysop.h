// The sysop's hot keys and their handlers: chat (F7), return to the BBS (F10), the shell
// (Alt+D) and the caller's statistics (F2).
#pragma once

#include <vector>

#include "door/door.h"
#include "sysop/caller_stats.h"
#include "sysop/chat.h"

namespace brtr {

class Sysop final : public SysopHooks {
 public:
  explicit Sysop(Door& door);

  void ArmHotKeys() override;
  void PollHotKeys() override;

  void ChatMode() { chat_.ChatMode(); }
  [[noreturn]] void ReturnRequest();
  void DosDrop();
  void CallerStats() { stats_.CallerStats(); }

 private:
  using Handler = void (Sysop::*)();
  struct HotKey {
    int id;
    Handler handler;
  };

  Door& door_;
  Terminal& t_;
  KeyQueue& keys_;
  // In the order pending keys are served when several are pending at one poll.
  std::vector<HotKey> table_;
  SysopChat chat_;
  CallerStatsScreen stats_;
};

}  // namespace brtr
