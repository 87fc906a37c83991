// The door's text on both screens: pieces in the caller's colours, ended lines with a pause
// at each full page, cleared screens, and the sysop's status rows kept up to date.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "terminal/caller_link.h"
#include "terminal/status_rows.h"
#include "terminal/terminal_hooks.h"

namespace brtr {

// The caller's colour codes: filled for an ANSI terminal, empty otherwise.
struct ColorSet {
  std::string escape, clear_screen, blue, green, cyan, red, magenta, yellow, white;
};

class TerminalText : public CallerLink {
 public:
  static constexpr int kPageLines = 23;

  std::string OutText;
  std::string PendingColor;
  bool NoLineBreak = false;
  int LineCount = 0;
  bool AnsiOn = false;
  ColorSet Colors;
  // The minutes figure as last drawn on the status row; empty until it is first drawn.
  std::string ShownMinutes;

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
  // OutText and a line end on both screens; the minutes figure first drawn again when it has
  // changed, and a pause when the page is full.
  void EndLine();
  // Waits for the caller's Enter at the end of a page.
  virtual void PagePause() = 0;

  // A line built from coloured fragments: each text shown with its colour routine.
  struct Piece {
    std::string_view text;
    void (TerminalText::*show)();
  };
  void ShowPieces(std::initializer_list<Piece> pieces);

  // Both status rows drawn again on a cleared screen (after the sysop's shell), and a blank
  // closing line on both screens.
  void DrawStatusRows();
  // Both rows drawn on the local screen and kept out of the text window, nothing else
  // touched: the sysop sees them from the start of the visit.
  void ShowStatusRows() { status_.Show(); }

 protected:
  TerminalText(Platform& platform, VisitClock& clock, TerminalHooks& hooks)
      : CallerLink(platform, clock, hooks), status_(platform, hooks, ShownMinutes) {}
  virtual ~TerminalText() = default;

 private:
  void ShowIn(int color, const std::string& code);

  StatusRows status_;
};

}  // namespace brtr
