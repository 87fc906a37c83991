#include <string>

#include "ads/ads.h"
#include "terminal/text.h"

namespace brtr {
namespace {

constexpr int kListPage = 20;

// The list of every ad's category, 20 to a page. Q at a page's end leaves it at once.
void CategoryList(Terminal& t, const AdFile& file, int count) {
  t.ClearScreen();
  int page = 0;
  for (int i = 1; i <= count; ++i) {
    const AdRecord ad = file.Read(i);
    ++page;
    t.OutText = NumberText(i);
    t.ShowCyan();
    t.OutText = " - ";
    t.ShowRed();
    t.OutText = ad.category;
    t.ShowYellow();
    t.EndLine();
    if (page == kListPage) {
      page = 0;
      t.ContinueOrQuit();
      if (UpperCase(t.InputText) == "Q") return;
      t.ClearScreen();
    }
  }
  if (page != 0) t.PagePause();
}

// Asks until the answer is empty (the first ad) or a number from 1 to `count`.
int AskAdNumber(Terminal& t, int count) {
  for (;;) {
    t.ClearScreen();
    t.OutText = "Enter Ad to View or Return for First: ";
    t.ShowRed();
    t.ShowWhite();
    t.InputLine();
    if (t.InputText.empty()) return 1;
    const double value = NumericValue(t.InputText);
    if (value >= 1 && value <= count) return static_cast<int>(RoundHalfEven(value));
  }
}

void ShowAdView(Terminal& t, const AdRecord& ad) {
  t.ClearScreen();
  t.EndLine();
  t.EndLine();
  t.OutText = "Ad from: ";
  t.ShowRed();
  t.OutText = ad.user;
  t.ShowWhite();
  t.EndLine();
  t.OutText = "Date Ad went up: ";
  t.ShowGreen();
  t.OutText = ad.date;
  t.ShowYellow();
  t.EndLine();
  t.OutText = "Category: ";
  t.ShowRed();
  t.OutText = ad.category;
  t.ShowWhite();
  t.EndLine();
  t.EndLine();
  for (const std::string& line : ad.lines) {
    t.OutText = line;
    t.ShowGreen();
    t.EndLine();
  }
  t.EndLine();
  t.EndLine();

  using Color = void (Terminal::*)();
  struct Piece {
    const char* text;
    Color color;
  };
  static constexpr Piece kNavigation[] = {
      {" -->", &Terminal::ShowYellow},
      {" <", &Terminal::ShowRed},
      {"P", &Terminal::ShowWhite},
      {">", &Terminal::ShowRed},
      {"revious Ad,", &Terminal::ShowYellow},
      {" <", &Terminal::ShowRed},
      {"N", &Terminal::ShowWhite},
      {">", &Terminal::ShowRed},
      {"ext Ad,", &Terminal::ShowYellow},
      {" <", &Terminal::ShowRed},
      {"V", &Terminal::ShowWhite},
      {">", &Terminal::ShowRed},
      {"iew Categories, ", &Terminal::ShowYellow},
      {"<", &Terminal::ShowRed},
      {"Q", &Terminal::ShowWhite},
      {">", &Terminal::ShowRed},
      {"uit to Barterama Menu <--", &Terminal::ShowYellow},
  };
  for (const Piece& piece : kNavigation) {
    t.OutText = piece.text;
    (t.*piece.color)();
  }
}

}  // namespace

void Ads::BrowseAds() {
  file_.Open();
  // The count is taken once: the numbers shown hold for the whole browse.
  const int count = file_.Count();
  if (count == 0) {
    file_.Close();
    return;
  }

  t_.ClearScreen();
  t_.OutText = "Do you wish to view the categories of the ads? (Y/n)";
  t_.ShowRed();
  t_.ShowWhite();
  t_.InputLine();
  if (UpperCase(t_.InputText.substr(0, 1)) == "Y") CategoryList(t_, file_, count);

  int n = AskAdNumber(t_, count);
  Ad = file_.Read(n);
  for (;;) {
    ShowAdView(t_, Ad);
    t_.InputLine();
    const std::string answer = UpperCase(t_.InputText);
    if (answer == "P" || answer == "N") {
      n += answer == "P" ? -1 : 1;
      if (n < 1 || n > count) break;
      Ad = file_.Read(n);
    } else if (answer == "V") {
      CategoryList(t_, file_, count);
      n = AskAdNumber(t_, count);
      Ad = file_.Read(n);
    } else if (answer == "Q") {
      break;
    }
    // Anything else shows the same ad again.
  }
  file_.Close();
}

}  // namespace brtr
