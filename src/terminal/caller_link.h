// The terminal's two ends: text on the sysop's local screen, and the bytes for the caller
// gathered, sent over the line and waited for while the line is backlogged; notices on both.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "terminal/caller_cursor.h"
#include "terminal/terminal_hooks.h"

namespace brtr {

class CallerLink {
 public:
  static constexpr int kIdleMinutes = 5;

  bool LocalMode = false;  // no caller on a line: nothing is sent or read there
  bool SendLineFeeds = false;
  std::string NoticeText;
  // The caller's line once it is open; nothing reaches a caller before that.
  SerialLine* Line = nullptr;

  Screen& Local() { return platform_.screen; }
  Keyboard& LocalKeyboard() { return platform_.keyboard; }
  void WriteLocal(std::string_view text);  // the local screen only, no line end
  void LocalLine(std::string_view text);   // the local screen only, then a line end
  // To the caller only; nothing in a local visit or before the line is open. What is sent is
  // gathered and goes out in few writes: at FlushRemote, and whenever a few KB have gathered.
  void SendRemote(std::string_view bytes);
  // Sends what has gathered for the caller. Every wait does it first, so no byte is held back
  // while the door waits; so does the door's work that takes time (the shell, the ad file).
  // A caller who takes nothing leaves the line backlogged: the door then waits for the line
  // (see AwaitLine) before it goes on.
  void FlushRemote();
  // Hands what has gathered to the line, which keeps what it cannot take yet; never waits.
  void SendGathered();
  // Forgets what a caller who has stopped taking output is still to get, gathered or queued
  // in the line, so the notice that ends the visit comes next. A line that has taken all
  // keeps what has gathered.
  void DropUnsentOutput();
  bool Remote() const { return !LocalMode && Line != nullptr; }
  // NoticeText on a line of its own: on the local screen with a line break, and to a remote
  // caller with CR LF and no colour code.
  void ShowNotice();
  // A notice starts on a line of its own on both screens: a line end first where the cursor
  // is not at the start of an empty line.
  void StartNoticeLine();
  // To a remote caller only: the text and a line end (carriage return, and a line feed once a
  // drop file has been read), with no colour code.
  void SendRemoteLine(std::string_view text);

 protected:
  CallerLink(Platform& platform, VisitClock& clock, TerminalHooks& hooks)
      : platform_(platform), clock_(clock), hooks_(hooks) {}
  ~CallerLink() = default;

  void AwaitLine();
  // The idle limit: the notice, and the visit ends.
  void EndIdleVisit();
  long long MillisUntil(double deadline);

  Platform& platform_;
  VisitClock& clock_;
  TerminalHooks& hooks_;
  // The door is waiting for a backlogged line: output sent meanwhile is queued, not waited for.
  bool awaiting_line_ = false;
  CallerCursor cursor_;

 private:
  // What has gathered for the caller since the last flush.
  std::string remote_out_;
};

}  // namespace brtr
