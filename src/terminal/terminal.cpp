// The Terminal's input: lines typed on either keyboard, the waits for them, the page prompts.
#include "terminal/terminal.h"

#include <string>

namespace brtr {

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
  if (!LocalMode && Line != nullptr) return keys_.Next(*Line);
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
        SendRemote(cursor_.Erase(AnsiOn));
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
