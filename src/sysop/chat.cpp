// F7: the sysop and the caller type to each other until either presses Escape; the caller
// gets the chat's time back.
#include <string>

#include "sysop/chat.h"
#include "terminal/text.h"

namespace brtr {
namespace {

constexpr std::uint8_t kBackspace = 8;
constexpr std::uint8_t kEscape = 27;
constexpr std::uint8_t kDelete = 127;
constexpr char kCarriageReturn = 13;
// After a chat a waiting prompt hands an idle caller back four minutes later.
constexpr double kIdleAfterChatSeconds = 240;

}  // namespace

void SysopChat::ChatMode() {
  const double remaining = door_.Timer.EndTime - door_.ClockSeconds();
  const std::string saved_text = t_.OutText;
  t_.NoLineBreak = false;
  t_.OutText.clear();
  t_.EndLine();
  t_.EndLine();
  t_.OutText = "[Now in Chat Mode]";
  t_.ShowGreen();
  t_.EndLine();

  // For the sysop only.
  Screen& local = t_.Local();
  local.SetColor(15, 0);
  t_.WriteLocal("Sysop, press ");
  local.SetColor(14, 0);
  t_.WriteLocal("ESC ");
  local.SetColor(15, 0);
  t_.LocalLine("to exit.");

  t_.OutText = "Hello, " + UpperCase(door_.Caller.UserName);
  t_.ShowCyan();
  t_.EndLine();
  t_.EndLine();
  local.SetColor(11, 0);
  local.Locate(local.Row(), 1);
  door_.CheckCarrier();

  ChatLoop();

  // Everything the chat took, handlers inside it included, is given back.
  door_.Timer.EndTime = door_.ClockSeconds() + remaining;
  t_.IdleDeadline = door_.ClockSeconds() + kIdleAfterChatSeconds;
  t_.OutText.clear();
  t_.EndLine();
  t_.InputText.clear();
  t_.OutText = "[Chat Mode Ended]";
  t_.ShowGreen();
  t_.EndLine();
  t_.EndLine();
  t_.OutText = saved_text;
  t_.EndLine();
}

// The caller's line has priority: while the caller types, the sysop's keyboard and the
// carrier wait. With nothing from either side the chat blocks until one of them types.
void SysopChat::ChatLoop() {
  SerialLine* line = t_.Remote() ? t_.Line : nullptr;
  for (;;) {
    hot_keys_.PollHotKeys();
    if (line != nullptr && line->HasInput()) {
      const std::uint8_t ch = line->ReadByte();
      // Backspace as the caller's terminal sends it, 8 or DEL.
      if (ch == kBackspace || ch == kDelete) {
        ChatErase();
        continue;
      }
      if (ch == kEscape) {
        hot_keys_.PollHotKeys();
        return;
      }
      ChatEcho(std::string(1, static_cast<char>(ch)));
      continue;
    }
    hot_keys_.PollHotKeys();
    door_.CheckCarrier();
    const std::optional<PcKey> key = t_.LocalKeyboard().ReadKey();
    if (!key) {
      t_.WaitForInput(std::nullopt);
      continue;
    }
    hot_keys_.PollHotKeys();
    if (key->ch == kEscape) return;
    if (key->ch == kBackspace) {
      ChatErase();
      continue;
    }
    // An extended key is its two characters: 0 and the scan code.
    std::string text(1, static_cast<char>(key->ch));
    if (key->ch == 0) text += static_cast<char>(key->scan);
    ChatEcho(text);
  }
}

void SysopChat::ChatEcho(std::string_view text) {
  t_.WriteLocal(text);
  t_.SendRemote(text);
  if (text.front() == kCarriageReturn) t_.SendRemote("\n");
}

void SysopChat::ChatErase() {
  t_.WriteLocal(kLocalErase);
  t_.SendRemote(kRemoteErase);
}

}  // namespace brtr
