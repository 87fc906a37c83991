// The ads' visit: the purge, the title, and the main menu with the choices it offers.
#include "ads/ads.h"

#include <string>

#include "terminal/text.h"

namespace brtr {
namespace {

// Code page 437 box pieces of the menu's single-line frame.
constexpr const char* kTopLeft = "\xDA";
constexpr const char* kTopRight = "\xBF";
constexpr const char* kBottomLeft = "\xC0";
constexpr const char* kBottomRight = "\xD9";
constexpr const char* kSide = "\xB3";
constexpr char kRule = '\xC4';

// The box stands 23 columns in and is 33 columns wide, so every row ends in column 56.
const std::string kMargin(23, ' ');

std::string Rule(int width) { return std::string(static_cast<std::size_t>(width), kRule); }

// One row of choices: "│  [X]text" and its closing piece, the hot letter in its own colour.
struct Choice {
  const char* letter;
  void (Terminal::*letter_color)();
  const char* text;
  const char* closing;
};

}  // namespace

Ads::Ads(Door& door)
    : door_(door),
      t_(door.Term),
      desk_(door),
      title_(desk_),
      posting_(desk_),
      browsing_(desk_),
      removing_(desk_),
      bulletins_(desk_) {}

void Ads::UseNetwork(AdNetwork* network) {
  desk_.network = network;
  desk_.file.SetNetwork(network);
}

void Ads::Run() {
  PurgeExpired();
  TitleScreen();
  MainMenu();
}

void Ads::MainMenu() {
  static constexpr Choice kChoices[] = {
      {"A", &Terminal::ShowWhite, "dd an ad to the Listing  ", " \xB3"},
      {"V", &Terminal::ShowYellow, "iew the Current Listings ", " \xB3"},
      {"R", &Terminal::ShowWhite, "emove an Ad               ", "\xB3"},
      {"Q", &Terminal::ShowYellow, "uit back to BBS          ", " \xB3"},
      {"I", &Terminal::ShowWhite, "nstructions               ", "\xB3"},
  };

  for (;;) {
    t_.ClearScreen();
    for (int row = 1; row <= 5; ++row) t_.EndLine();

    t_.OutText = kMargin + kTopLeft + Rule(2);
    t_.ShowGreen();
    t_.OutText = " The Barterama Ver. 1.52";
    t_.ShowYellow();
    t_.OutText = " " + Rule(4) + kTopRight;
    t_.ShowGreen();
    t_.EndLine();

    for (const Choice& choice : kChoices) {
      t_.OutText = kMargin + kSide;
      t_.ShowGreen();
      t_.OutText = "  [";
      t_.ShowRed();
      t_.OutText = choice.letter;
      (t_.*choice.letter_color)();
      t_.OutText = "]";
      t_.ShowRed();
      t_.OutText = choice.text;
      t_.ShowCyan();
      t_.OutText = choice.closing;
      t_.ShowGreen();
      t_.EndLine();
    }

    t_.OutText = kMargin + kBottomLeft + Rule(31) + kBottomRight;
    t_.ShowGreen();
    t_.EndLine();
    t_.EndLine();

    t_.OutText = "Enter Choice >>>";
    t_.ShowGreen();
    // The caller's typing echoes in white.
    t_.ShowWhite();
    t_.InputLine();

    // Only a one-letter answer chooses; anything else draws the menu again.
    const std::string choice = UpperCase(t_.InputText);
    if (choice == "A") {
      PostAd();
    } else if (choice == "R") {
      RemoveAd();
    } else if (choice == "V") {
      BrowseAds();
    } else if (choice == "Q") {
      WriteBulletins();
    } else if (choice == "I") {
      ShowInstructions();
    }
  }
}

void Ads::PurgeExpired() {
  AdFile file(door_.Dir());
  file.SetNetwork(desk_.network);
  file.PurgeExpired(DateText(door_.platform().clock.Now()));
}


}  // namespace brtr
