// The door's fixed screens: the title the caller sees first and the instructions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ads/title.h"
#include "screen/cp437.h"

namespace brtr {
namespace {

using Color = void (Terminal::*)();

// A piece of a title row and the colour it is shown in.
struct Piece {
  Color color;
  std::string_view text;  // UTF-8 here, code page 437 on the screens
};

// The art below is written as UTF-8 for legibility; the screens take code page 437 bytes.
std::string Cp437(std::string_view utf8) {
  std::string bytes;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<std::uint8_t>(utf8[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k)
      code = (code << 6) | (static_cast<std::uint8_t>(utf8[i + k]) & 0x3F);
    const std::optional<std::uint8_t> pc = UnicodeToCp437(code);
    bytes += static_cast<char>(pc.value_or('?'));
    i += length;
  }
  return bytes;
}

// One large letter: three rows of three columns. Initials are drawn in double strokes.
struct Letter {
  char name;
  std::string_view rows[3];
};

constexpr Letter kLetters[] = {
    {'T', {"╔╦╗", " ║ ", " ╩ "}}, {'B', {"╔╗ ", "╠╩╗", "╚═╝"}}, {'D', {"╔╦╗", " ║║", "═╩╝"}},
    {'h', {"┬ ┬", "├─┤", "┴ ┴"}}, {'e', {"┌─┐", "├┤ ", "└─┘"}}, {'a', {"┌─┐", "├─┤", "┴ ┴"}},
    {'r', {"┬─┐", "├┬┘", "┴└─"}}, {'t', {"┌┬┐", " │ ", " ┴ "}}, {'m', {"┌┬┐", "│││", "┴ ┴"}},
    {'o', {"┌─┐", "│ │", "└─┘"}},
};

const Letter& LetterFor(char name) {
  for (const Letter& letter : kLetters)
    if (letter.name == name) return letter;
  return kLetters[0];
}

bool IsInitial(char name) { return name >= 'A' && name <= 'Z'; }

// Six columns in, so that the middle row's closing rule ends under the banner rule's end.
constexpr std::string_view kBannerIndent = "      ";
constexpr std::string_view kBannerName = "The Barterama Door";

// The nine rows of the emblem: two goods crates trading places around a circle of arrows.
// The top row's first drawn character stands in column 31.
const std::vector<std::vector<Piece>>& Emblem() {
  static const std::vector<std::vector<Piece>> kRows = {
      {{&Terminal::ShowWhite, "                              ┌────────»────────┐"}},
      {{&Terminal::ShowWhite, "                              │                 │"}},
      {{&Terminal::ShowYellow, "                         ╔════"},
       {&Terminal::ShowWhite, "╧"},
       {&Terminal::ShowYellow, "════╗       ╔════"},
       {&Terminal::ShowWhite, "╧"},
       {&Terminal::ShowYellow, "════╗"}},
      {{&Terminal::ShowYellow, "                         ║░░░░░░░░░║       ║▓▓▓▓▓▓▓▓▓║"}},
      {{&Terminal::ShowYellow, "                         ║░░░░░░░░░╟"},
       {&Terminal::ShowWhite, "───────"},
       {&Terminal::ShowYellow, "╢▓▓▓▓▓▓▓▓▓║"}},
      {{&Terminal::ShowYellow, "                         ║░░░░░░░░░║       ║▓▓▓▓▓▓▓▓▓║"}},
      {{&Terminal::ShowYellow, "                         ╚════"},
       {&Terminal::ShowWhite, "╤"},
       {&Terminal::ShowYellow, "════╝       ╚════"},
       {&Terminal::ShowWhite, "╤"},
       {&Terminal::ShowYellow, "════╝"}},
      {{&Terminal::ShowWhite, "                              │                 │"}},
      {{&Terminal::ShowWhite, "                              └────────«────────┘"}},
  };
  return kRows;
}

}  // namespace

void AdsTitle::TitleScreen() {
  const auto show = [this](Color color, std::string_view utf8) {
    t_.OutText = Cp437(utf8);
    (t_.*color)();
  };
  const auto rule = [&] {
    show(&Terminal::ShowWhite, "     ──────────────────────────────────────────────────────────────────────");
    t_.EndLine();
  };

  t_.ClearScreen();
  rule();

  // The door's name in large letters: initials in yellow, the rest in white, one colour
  // piece per run of letters of one colour, the blank between words with the run before it.
  for (int row = 0; row < 3; ++row) {
    std::string run(kBannerIndent);
    bool run_yellow = false;
    for (std::size_t i = 0; i < kBannerName.size(); ++i) {
      const char name = kBannerName[i];
      if (name == ' ') {
        run += "  ";
        continue;
      }
      if (IsInitial(name) != run_yellow && run.find_first_not_of(' ') != std::string::npos) {
        show(run_yellow ? &Terminal::ShowYellow : &Terminal::ShowWhite, run);
        run.clear();
      }
      run_yellow = IsInitial(name);
      run += LetterFor(name).rows[row];
    }
    show(run_yellow ? &Terminal::ShowYellow : &Terminal::ShowWhite, run);
    if (row == 1) {
      show(&Terminal::ShowRed, " Version 1.52");
      show(&Terminal::ShowWhite, " ───");
    }
    t_.EndLine();
  }

  rule();
  t_.EndLine();

  for (const std::vector<Piece>& row : Emblem()) {
    for (const Piece& piece : row) show(piece.color, piece.text);
    t_.EndLine();
  }
  t_.EndLine();
  t_.PagePause();
}

void AdsTitle::ShowInstructions() {
  t_.ClearScreen();
  t_.EndLine();
  t_.OutText = "                        << The Barterama Version 1.52 >>";
  t_.ShowYellow();
  t_.EndLine();
  t_.EndLine();
  t_.EndLine();

  using Color = void (Terminal::*)();
  struct Paragraph {
    Color color;
    const char* lines[3];
  };
  static constexpr Paragraph kParagraphs[] = {
      {&Terminal::ShowCyan,
       {"     The Barterama is an electronic classified ads section without the",
        "  classifications. It is a door for you to post what you are trying to",
        "  sell, what you want to buy, or what others want to buy or sell."}},
      {&Terminal::ShowGreen,
       {"          Ads consist of a topic which can be 70 characters in length and 5",
        "  description lines that consist of 79 characters each. NOTE: Lines do NOT",
        "  WORDWRAP!!!! You must hit a <C/R> after each line."}},
      {&Terminal::ShowYellow,
       {"     Once posted, an ad stays up for 30 days or until the posting user",
        "  decides to remove it, whichever comes first. A User cannot remove an ad if",
        "  he or she did not post it."}},
  };
  for (const Paragraph& paragraph : kParagraphs) {
    for (const char* line : paragraph.lines) {
      t_.OutText = line;
      (t_.*paragraph.color)();
      t_.EndLine();
    }
    t_.EndLine();
  }
  t_.PagePause();
}

}  // namespace brtr
