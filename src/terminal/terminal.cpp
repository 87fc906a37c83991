// The Terminal: text out on both screens, line input, waits, colours and continue prompts.
#include "terminal/terminal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace brtr {
namespace {

constexpr char kEscape = 27;
// The most the caller's output gathers before it is sent without waiting for a flush.
constexpr std::size_t kRemoteChunk = 4096;

enum PcColor { kBlue = 9, kGreen = 10, kCyan = 11, kRed = 12, kMagenta = 13, kYellow = 14, kWhite = 15 };

}  // namespace

Terminal::Terminal(Platform& platform, VisitClock& clock, TerminalHooks& hooks)
    : platform_(platform), clock_(clock), hooks_(hooks) {}

void Terminal::EnableAnsi() {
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

void Terminal::DisableAnsi() {
  AnsiOn = false;
  Colors = ColorSet{};
}

void Terminal::WriteLocal(std::string_view text) {
  platform_.screen.Write(text);
  platform_.display.Update();
}

void Terminal::LocalLine(std::string_view text) {
  platform_.screen.Write(text);
  platform_.screen.NewLine();
  platform_.display.Update();
}

void Terminal::SendRemote(std::string_view bytes) {
  if (!Remote() || bytes.empty()) return;
  remote_out_ += bytes;
  NoteCallerCursor(bytes);
  if (remote_out_.size() >= kRemoteChunk) FlushRemote();
}

void Terminal::FlushRemote() {
  if (remote_out_.empty()) return;
  SendGathered();
  if (Remote() && !awaiting_line_ && Line->OutputBacklogged()) AwaitLine();
}

void Terminal::SendGathered() {
  if (remote_out_.empty()) return;
  if (Remote()) Line->Send(remote_out_);
  remote_out_.clear();
}

void Terminal::DropUnsentOutput() {
  if (!Remote() || Line->UnsentBytes() == 0) return;
  remote_out_.clear();
  Line->DropUnsent();
  // Where the caller's cursor stands is not known: a notice starts a line of its own.
  caller_at_line_start_ = false;
}

// The caller takes no more output for now. The door waits for the line in the same wait as
// for everything else, and meanwhile the visit can end as anywhere else: a termination
// signal, a hang-up, the time limit, the sysop's hot keys, and the idle limit counted from
// the last time the line took anything. Output sent from in here (a hot key's screen, a
// notice) is queued without waiting again, so a handler that ends the visit gets to its end.
void Terminal::AwaitLine() {
  awaiting_line_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{awaiting_line_};
  double idle_deadline = clock_.Seconds() + kIdleMinutes * 60;
  while (Remote() && Line->OutputBacklogged()) {
    if (platform_.waiter.TerminationRequested()) hooks_.CloseAndExit(VisitEnd::kTerminated);
    hooks_.CheckCarrier();
    hooks_.CheckTimes();
    hooks_.PollHotKeys();
    if (!Remote() || !Line->OutputBacklogged()) break;
    if (clock_.Seconds() > idle_deadline) EndIdleVisit();
    double due = idle_deadline + 1;
    if (const std::optional<double> check = hooks_.NextTimeCheck()) due = std::min(due, *check + 1);
    const std::size_t unsent = Line->UnsentBytes();
    platform_.waiter.WaitForOutput(MillisUntil(due), Line);
    if (Line->UnsentBytes() < unsent) idle_deadline = clock_.Seconds() + kIdleMinutes * 60;
  }
}

void Terminal::EndIdleVisit() {
  DropUnsentOutput();
  NoticeText = "No input in " + std::to_string(kIdleMinutes) + " minutes! You will now be returned to the BBS.";
  ShowNotice();
  hooks_.CloseAndExit(VisitEnd::kIdleLimit);
}

// Whether the caller's cursor stands at the start of an empty line: after a line feed or a
// cursor home, until anything is written. A carriage return alone leaves the row's text.
// Also the cursor's column, as an xterm-like terminal of 80 columns moves it.
void Terminal::NoteCallerCursor(std::string_view bytes) {
  constexpr int kPastLast = kScreenCols;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char b = bytes[i];
    if (b == kEscape && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7e)) ++end;
      const char final_byte = end < bytes.size() ? bytes[end] : '\0';
      const std::string_view params = bytes.substr(i + 2, end - i - 2);
      const int n = std::max(1, std::atoi(std::string(params).c_str()));
      if (final_byte == 'H') {
        caller_at_line_start_ = true;
        const std::size_t semicolon = params.find(';');
        const int col = semicolon == std::string_view::npos ? 1 : std::atoi(std::string(params.substr(semicolon + 1)).c_str());
        caller_col_ = std::clamp(col, 1, kScreenCols) - 1;
      } else if (final_byte == 'C') {
        caller_col_ = std::min(std::min(caller_col_, kPastLast - 1) + n, kScreenCols - 1);
      } else if (final_byte == 'D') {
        caller_col_ = std::max(std::min(caller_col_, kPastLast - 1) - n, 0);
      } else if (final_byte == 'K' && caller_col_ == kPastLast) {
        caller_col_ = kScreenCols - 1;
      }
      i = end;
      continue;
    }
    if (b == '\n') {
      caller_at_line_start_ = true;
    } else if (b != '\r' && b != '\a') {
      caller_at_line_start_ = false;
    }
    if (b == '\r') {
      caller_col_ = 0;
    } else if (b == '\b') {
      // From past the last column a backspace lands on column 79, as xterm moves it.
      caller_col_ = caller_col_ == kPastLast ? kScreenCols - 2 : std::max(caller_col_ - 1, 0);
    } else if (b == '\n') {
      caller_col_ = std::min(caller_col_, kScreenCols - 1);
    } else if (static_cast<unsigned char>(b) >= 0x20 && b != 0x7f) {
      caller_col_ = caller_col_ == kPastLast ? 1 : caller_col_ + 1;
    }
  }
}

void Terminal::StartNoticeLine() {
  if (platform_.screen.Col() != 1) platform_.screen.NewLine();
  if (!caller_at_line_start_) SendRemote("\r\n");
}

void Terminal::EmitText() {
  SendRemote(PendingColor);
  SendRemote(OutText);
  WriteLocal(OutText);
  PendingColor.clear();
  OutText.clear();
  hooks_.CheckCarrier();
  hooks_.PollHotKeys();
}

void Terminal::ClearScreen() {
  LineCount = 0;
  platform_.screen.ClearWindow();
  PendingColor = Colors.clear_screen;
  EmitText();
}

void Terminal::ShowIn(int color, const std::string& code) {
  platform_.screen.SetColor(color, 0);
  PendingColor = code;
  EmitText();
}

void Terminal::ShowBlue() { ShowIn(kBlue, Colors.blue); }
void Terminal::ShowGreen() { ShowIn(kGreen, Colors.green); }
void Terminal::ShowCyan() { ShowIn(kCyan, Colors.cyan); }
void Terminal::ShowRed() { ShowIn(kRed, Colors.red); }
void Terminal::ShowMagenta() { ShowIn(kMagenta, Colors.magenta); }
void Terminal::ShowYellow() { ShowIn(kYellow, Colors.yellow); }
void Terminal::ShowWhite() { ShowIn(kWhite, Colors.white); }

void Terminal::EndLine() {
  RefreshMinutes();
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
  if (++LineCount == kPageLines) PagePause();
  hooks_.CheckTimes();
  OutText.clear();
  NoLineBreak = false;
  hooks_.PollHotKeys();
}

void Terminal::ShowNotice() {
  StartNoticeLine();
  LocalLine(NoticeText);
  // A whole line: whatever the caller's client writes after the visit ("Connection closed by
  // foreign host.") starts below it instead of over it.
  SendRemote(NoticeText + "\r\n");
}

void Terminal::SendRemoteLine(std::string_view text) {
  SendRemote(std::string(text) + (SendLineFeeds ? "\r\n" : "\r"));
}

long long Terminal::MillisUntil(double deadline) {
  return std::max(0LL, std::llround(deadline * 1000.0) - clock_.Millis());
}

void Terminal::WaitForInput(std::optional<double> deadline) {
  FlushRemote();
  std::optional<long long> timeout_ms;
  if (deadline) timeout_ms = MillisUntil(*deadline);
  platform_.waiter.WaitForInput(timeout_ms, Remote() ? Line : nullptr);
}

// One key for the line being typed: stacked input first, then the sysop's keyboard, then
// one byte from the caller's line. An extended key reads as its leading 0.
std::optional<std::uint8_t> Terminal::NextKey() {
  if (!TypeAhead.empty()) {
    const auto key = static_cast<std::uint8_t>(TypeAhead.front());
    TypeAhead.erase(0, 1);
    return key;
  }
  hooks_.CheckCarrier();
  if (const auto key = platform_.keyboard.ReadKey()) return key->ch;
  if (!LocalMode && Line != nullptr) return CallerKey();
  return std::nullopt;
}

// The next key typed on the caller's line. Backspace sent as DEL (127, as most terminals and
// telnet clients send it) is the erase key. An arrow or function key arrives as an ANSI
// sequence (ESC [ parameters and a final byte, or ESC O and one byte): the whole of it is no
// key, so nothing of it ends up in an answer. A sequence may arrive split across reads.
// Enter is CR, CR LF (one Enter) or a lone LF, as a client without a terminal of its own sends
// it (ssh -T, a pipe).
std::optional<std::uint8_t> Terminal::CallerKey() {
  while (Line->HasInput()) {
    const std::uint8_t b = Line->ReadByte();
    const bool after_cr = caller_after_cr_;
    caller_after_cr_ = b == '\r';
    if (b == '\n' && caller_sequence_ == CallerSequence::kNone) {
      if (after_cr) continue;
      return std::uint8_t{13};
    }
    const bool ends_sequence = b >= 0x40 && b <= 0x7e;
    switch (caller_sequence_) {
      case CallerSequence::kNone:
        break;
      case CallerSequence::kEscape:
        caller_sequence_ = CallerSequence::kNone;
        if (b == '[') {
          caller_sequence_ = CallerSequence::kCsi;
          continue;
        }
        if (b == 'O') {
          caller_sequence_ = CallerSequence::kSs3;
          continue;
        }
        break;
      case CallerSequence::kCsi:
        if (ends_sequence) caller_sequence_ = CallerSequence::kNone;
        if (ends_sequence || (b >= 0x20 && b <= 0x3f)) continue;
        // No sequence goes on with this byte: it is typed on its own.
        caller_sequence_ = CallerSequence::kNone;
        break;
      case CallerSequence::kSs3:
        caller_sequence_ = CallerSequence::kNone;
        continue;
    }
    if (b == kEscape) {
      caller_sequence_ = CallerSequence::kEscape;
      continue;
    }
    return b == 127 ? std::uint8_t{8} : b;
  }
  return std::nullopt;
}

void Terminal::InputLine() {
  NoLineBreak = true;
  EndLine();
  InputText.clear();
  LineCount = 0;
  IdleDeadline = clock_.Seconds() + kIdleMinutes * 60;

  for (;;) {
    hooks_.PollHotKeys();
    if (!LocalMode && clock_.Seconds() > IdleDeadline) EndIdleVisit();
    const std::optional<std::uint8_t> key = NextKey();
    if (!key) {
      WaitForInput(LocalMode ? std::nullopt : std::optional<double>(IdleDeadline + 1));
      continue;
    }
    if (*key == 13) {
      NoLineBreak = false;
      OutText.clear();
      EndLine();
      break;
    }
    if (*key == 8 || *key == 7) {
      if (!InputText.empty()) {
        InputText.pop_back();
        WriteLocal(kLocalErase);
        if (AnsiOn && caller_col_ == kScreenCols) {
          SendRemote(kRemoteMarginErase);
        } else if (AnsiOn && caller_col_ == 0) {
          SendRemote(kRemoteRowStartErase);
        } else {
          SendRemote(kRemoteErase);
        }
      }
      continue;
    }
    if (*key < 32) continue;
    const std::string text(1, static_cast<char>(*key));
    WriteLocal(text);
    SendRemote(text);
    if (InputText.size() < kMaxInput) {
      InputText += text;
      OutText = text;
      NoLineBreak = true;
      hooks_.CheckCarrier();
    }
  }

  // Answers stacked with ";" wait in TypeAhead, each ended by a carriage return.
  if (const auto p = InputText.find(';'); p != std::string::npos) {
    TypeAhead += InputText.substr(p + 1);
    InputText.resize(p);
    for (char& c : TypeAhead)
      if (c == ';') c = '\r';
    TypeAhead += '\r';
  }
  NoLineBreak = false;
  OutText.clear();
  PendingColor.clear();
}

void Terminal::WaitForLocalKey() {
  FlushRemote();
  Keyboard& keyboard = platform_.keyboard;
  while (!keyboard.ReadKey()) {
    // A sysop's terminal that has gone away will press no key.
    if (!keyboard.Present()) return;
    if (platform_.waiter.TerminationRequested()) hooks_.CloseAndExit(VisitEnd::kTerminated);
    platform_.waiter.WaitForInput(std::nullopt, nullptr, /*hot_keys=*/false);
  }
}

void Terminal::ShowPieces(std::initializer_list<Piece> pieces) {
  for (const Piece& piece : pieces) {
    OutText = piece.text;
    (this->*piece.show)();
  }
}

void Terminal::PagePause() {
  // A caller who takes no output cannot be asked for Enter: the page goes on, and a sysop's
  // hot key that ends the visit meanwhile gets to its end.
  if (awaiting_line_) {
    LineCount = 0;
    return;
  }
  ShowPieces({{"                       --> Press ", &Terminal::ShowYellow},
              {"[", &Terminal::ShowWhite},
              {"ENTER", &Terminal::ShowRed},
              {"]", &Terminal::ShowWhite},
              {" to continue <--", &Terminal::ShowYellow}});
  EndLine();
  NoLineBreak = true;
  EndLine();
  InputLine();
  LineCount = 0;
}

void Terminal::ContinueOrQuit() {
  ShowPieces({{"       --> Press ", &Terminal::ShowYellow},
              {"[", &Terminal::ShowWhite},
              {"ENTER", &Terminal::ShowRed},
              {"]", &Terminal::ShowWhite},
              {" to Continue or ", &Terminal::ShowYellow},
              {"<", &Terminal::ShowWhite},
              {"Q", &Terminal::ShowRed},
              {">", &Terminal::ShowWhite},
              {" to quit <--", &Terminal::ShowYellow}});
  InputLine();
}

}  // namespace brtr
