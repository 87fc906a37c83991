// The door's text on both screens: colours, pieces, ended lines and pages, cleared screens.
#include "terminal/terminal_text.h"

#include <string>

namespace brtr {
namespace {

constexpr char kEscape = 27;

enum PcColor { kBlue = 9, kGreen = 10, kCyan = 11, kRed = 12, kMagenta = 13, kYellow = 14, kWhite = 15 };

}  // namespace

// Until this runs the codes in Colors are empty, so each Show routine sends the caller plain text.
// DisableAnsi returns to that state by assigning a fresh ColorSet.
void TerminalText::EnableAnsi() {
  const std::string esc(1, kEscape);
  Colors.escape = esc;
  // ANSI.SYS homes the cursor as it clears; most other terminals only clear, so the cursor
  // is sent home too.
  Colors.clear_screen = esc + "[2J" + esc + "[H";
  AnsiOn = true;
  Colors.blue = esc + "[1;34;40m";
  Colors.green = esc + "[1;32;40m";
  Colors.cyan = esc + "[1;36;40m";
  Colors.red = esc + "[1;31;40m";
  Colors.magenta = esc + "[1;35;40m";
  Colors.yellow = esc + "[1;33;40m";
  Colors.white = esc + "[1;37;40m";
}

void TerminalText::DisableAnsi() {
  AnsiOn = false;
  Colors = ColorSet{};
}

// The colour code goes out ahead of the text it colours. Both buffers are emptied before the hooks
// run, so a hot key's handler that draws text of its own finds nothing left over to send twice.
void TerminalText::EmitText() {
  SendRemote(PendingColor);
  SendRemote(OutText);
  WriteLocal(OutText);
  PendingColor.clear();
  OutText.clear();
  hooks_.CheckCarrier();
  hooks_.PollHotKeys();
}

// The clear code travels as a pending colour. Without ANSI it is empty, and the local window alone
// is cleared.
void TerminalText::ClearScreen() {
  LineCount = 0;
  platform_.screen.ClearWindow();
  PendingColor = Colors.clear_screen;
  EmitText();
}

void TerminalText::ShowIn(int color, const std::string& code) {
  platform_.screen.SetColor(color, 0);
  PendingColor = code;
  EmitText();
}

void TerminalText::ShowBlue() { ShowIn(kBlue, Colors.blue); }
void TerminalText::ShowGreen() { ShowIn(kGreen, Colors.green); }
void TerminalText::ShowCyan() { ShowIn(kCyan, Colors.cyan); }
void TerminalText::ShowRed() { ShowIn(kRed, Colors.red); }
void TerminalText::ShowMagenta() { ShowIn(kMagenta, Colors.magenta); }
void TerminalText::ShowYellow() { ShowIn(kYellow, Colors.yellow); }
void TerminalText::ShowWhite() { ShowIn(kWhite, Colors.white); }

void TerminalText::EndLine() {
  status_.RefreshMinutes();
  if (NoLineBreak) {
    NoLineBreak = false;
    WriteLocal(OutText);
    if (!LocalMode) {
      SendRemote(PendingColor + OutText);
      PendingColor.clear();
    }
  } else {
    LocalLine(OutText);
    if (!LocalMode) {
      SendRemote(PendingColor);
      SendRemote(OutText);
      SendRemote(SendLineFeeds ? "\r\n" : "\r");
      PendingColor.clear();
    }
  }
  hooks_.CheckCarrier();
  // The test is for equality because PagePause ends lines through this same method: its prompt
  // takes the count to 24, 25 and 26 before InputLine sets it to 0, and a test for "at least 23"
  // would start a pause within the pause.
  if (++LineCount == kPageLines) PagePause();
  hooks_.CheckTimes();
  OutText.clear();
  NoLineBreak = false;
  hooks_.PollHotKeys();
}

void TerminalText::ShowPieces(std::initializer_list<Piece> pieces) {
  for (const Piece& piece : pieces) {
    OutText = piece.text;
    (this->*piece.show)();
  }
}

void TerminalText::DrawStatusRows() {
  status_.Redraw();
  // The blanks go out in yellow as a piece, then EndLine closes the line with OutText empty so
  // that they are not sent again.
  OutText = std::string(StatusRows::kRowBlanks, ' ');
  ShowYellow();
  OutText.clear();
  EndLine();
  platform_.screen.Locate(1, 1);
  platform_.screen.ShowCursor(true);
}

}  // namespace brtr
