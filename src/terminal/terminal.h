// The Terminal: everything the door shows goes out twice, on the sysop's local screen and,
// unless the visit is local, to the caller's terminal over the line.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace brtr {

// How a visit ended.
enum class VisitEnd {
  kNoConfiguration,  // started without an argument
  kHandedBack,       // the farewell lines, then back to the BBS
  kFailure,          // a failure was reported and logged, then handed back
  kCarrierLost,
  kIdleLimit,
  kTimeLimit,
  kTerminated,  // SIGTERM or SIGHUP
};

// Erasing the character left of the cursor: cursor left, blank, cursor left on the PC screen;
// backspace, blank, backspace on the caller's terminal.
inline constexpr std::string_view kLocalErase = "\x1d \x1d";
inline constexpr std::string_view kRemoteErase = "\b \b";
// Erasing on an ANSI caller's terminal where backspace cannot step back: after a character in
// the last column the cursor waits past it (xterm's pending wrap), where a backspace goes to
// column 79, so the cursor goes there, one forward and erases to the end of the row; at the
// start of a row the character left of the cursor ends the row above.
inline constexpr std::string_view kRemoteMarginErase = "\b\x1b[C\x1b[K";
inline constexpr std::string_view kRemoteRowStartErase = "\x1b[A\x1b[79C\x1b[K";

// What the status rows show of the caller.
struct StatusFacts {
  std::string_view user_name;
  std::string_view title;  // the door's name and version
  std::string_view speed;
};

// What the Terminal calls back into the door that owns it.
class TerminalHooks {
 public:
  virtual ~TerminalHooks() = default;
  // After every piece sent to the caller and on every pass of an input wait.
  virtual void CheckCarrier() = 0;
  // After every ended line: the visit's time limit and its warning.
  virtual void CheckTimes() = 0;
  // At every poll point: after every piece and every ended line, on every pass of a wait.
  // A sysop's hot key that is pending runs its handler here.
  virtual void PollHotKeys() = 0;
  // Whole minutes the caller has left; nothing before the visit clock has started.
  virtual std::optional<long long> MinutesLeft() = 0;
  // When CheckTimes next has something to do (visit-clock seconds): a wait that must not
  // outlast the time limit ends a second after it. Nothing: no time check is due.
  virtual std::optional<double> NextTimeCheck() { return std::nullopt; }
  virtual StatusFacts Status() = 0;
  // Ends the visit at once; never returns.
  [[noreturn]] virtual void CloseAndExit(VisitEnd why) = 0;
};

// The caller's colour codes: filled for an ANSI terminal, empty otherwise.
struct ColorSet {
  std::string escape, clear_screen, blue, green, cyan, red, magenta, yellow, white;
};

class Terminal {
 public:
  static constexpr int kIdleMinutes = 5;
  static constexpr int kPageLines = 23;
  static constexpr std::size_t kMaxInput = 255;

  Terminal(Platform& platform, VisitClock& clock, TerminalHooks& hooks);

  // Output state.
  std::string OutText;
  std::string PendingColor;
  bool NoLineBreak = false;
  int LineCount = 0;
  bool LocalMode = false;  // no caller on a line: nothing is sent or read there
  bool AnsiOn = false;
  bool SendLineFeeds = false;
  ColorSet Colors;
  // Input state.
  std::string InputText;
  std::string TypeAhead;
  double IdleDeadline = 0;
  std::string NoticeText;
  // The minutes figure as last drawn on the status row; empty until it is first drawn.
  std::string ShownMinutes;
  // The caller's line once it is open; nothing reaches a caller before that.
  SerialLine* Line = nullptr;

  void EnableAnsi();
  void DisableAnsi();
  void EmitText();
  void ClearScreen();
  void ShowBlue();
  void ShowGreen();
  void ShowCyan();
  void ShowRed();
  void ShowMagenta();
  void ShowYellow();
  void ShowWhite();
  void EndLine();
  void InputLine();
  void PagePause();
  void ContinueOrQuit();
  // NoticeText on a line of its own: on the local screen with a line break, and to a remote
  // caller with CR LF and no colour code.
  void ShowNotice();
  // A notice starts on a line of its own on both screens: a line end first where the cursor
  // is not at the start of an empty line.
  void StartNoticeLine();
  // To a remote caller only: the text and a line end (carriage return, and a line feed once a
  // drop file has been read), with no colour code.
  void SendRemoteLine(std::string_view text);

  // The sysop's status rows, 24 and 25 of the local screen, outside the text window.
  // EndLine's first step: the minutes figure drawn again when the whole minutes have changed.
  void RefreshMinutes();
  // Both rows drawn again on a cleared screen (after the sysop's shell), and a blank closing
  // line on both screens.
  void DrawStatusRows();
  // Both rows drawn on the local screen and kept out of the text window, nothing else
  // touched: the sysop sees them from the start of the visit.
  void ShowStatusRows();

  // Blocks until the sysop presses a key on the local keyboard and discards it. No hot key
  // runs and none ends the wait; one pressed meanwhile stays pending.
  void WaitForLocalKey();

  // A line built from coloured fragments: each text shown with its colour routine.
  struct Piece {
    std::string_view text;
    void (Terminal::*show)();
  };
  void ShowPieces(std::initializer_list<Piece> pieces);

  // Pieces for the door's own screens.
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
  // Blocks until a key may be waiting or the deadline (visit-clock seconds) has passed.
  void WaitForInput(std::optional<double> deadline);

 private:
  void ShowIn(int color, const std::string& code);
  void AwaitLine();
  // The idle limit: the notice, and the visit ends.
  void EndIdleVisit();
  long long MillisUntil(double deadline);
  std::optional<std::uint8_t> NextKey();
  std::optional<std::uint8_t> CallerKey();
  void NoteCallerCursor(std::string_view bytes);
  void WriteStatusRows(std::string_view figure);

  Platform& platform_;
  VisitClock& clock_;
  TerminalHooks& hooks_;
  bool caller_at_line_start_ = true;
  // The door is waiting for a backlogged line: output sent meanwhile is queued, not waited for.
  bool awaiting_line_ = false;
  // The caller's cursor column, 0 to 79, or 80 past the last column after a character was
  // written there (the next one wraps first).
  int caller_col_ = 0;
  // What has gathered for the caller since the last flush.
  std::string remote_out_;
  // How far an ANSI sequence from the caller has come.
  enum class CallerSequence { kNone, kEscape, kCsi, kSs3 };
  CallerSequence caller_sequence_ = CallerSequence::kNone;
  // The caller's last byte was a carriage return: a line feed after it is the same Enter.
  bool caller_after_cr_ = false;
};

}  // namespace brtr
