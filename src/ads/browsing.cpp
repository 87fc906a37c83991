// Browsing: the list of categories a page at a time, and each ad's view with its keys.
#include <algorithm>
#include <string>
#include <vector>

#include "ads/browsing.h"
#include "terminal/text.h"

namespace brtr {
namespace {

constexpr int kListPage = 20;

// The list of every ad's category, 20 to a page. Q at a page's end leaves it at once.
void CategoryList(Terminal& t, const AdFile& file, int count) {
  t.ClearScreen();
  int page = 0;
  for (int first = 1; first <= count; first += kListPage) {
    // A page's ads come in one read.
    const std::vector<std::string> categories = file.ReadCategories(first, std::min(kListPage, count - first + 1));
    for (std::size_t k = 0; k < categories.size(); ++k) {
      ++page;
      const std::string number = NumberText(first + static_cast<int>(k));
      t.ShowPieces({{number, &Terminal::ShowCyan}, {" - ", &Terminal::ShowRed}, {categories[k], &Terminal::ShowYellow}});
      t.EndLine();
    }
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
  using T = Terminal;
  t.ClearScreen();
  t.EndLine();
  t.EndLine();
  t.ShowPieces({{"Ad from: ", &T::ShowRed}, {ad.user, &T::ShowWhite}});
  t.EndLine();
  t.ShowPieces({{"Date Ad went up: ", &T::ShowGreen}, {ad.date, &T::ShowYellow}});
  t.EndLine();
  t.ShowPieces({{"Category: ", &T::ShowRed}, {ad.category, &T::ShowWhite}});
  t.EndLine();
  t.EndLine();
  for (const std::string& line : ad.lines) {
    t.ShowPieces({{line, &T::ShowGreen}});
    t.EndLine();
  }
  t.EndLine();
  t.EndLine();
  t.ShowPieces({{" -->", &T::ShowYellow},
                {" <", &T::ShowRed},
                {"P", &T::ShowWhite},
                {">", &T::ShowRed},
                {"revious Ad,", &T::ShowYellow},
                {" <", &T::ShowRed},
                {"N", &T::ShowWhite},
                {">", &T::ShowRed},
                {"ext Ad,", &T::ShowYellow},
                {" <", &T::ShowRed},
                {"V", &T::ShowWhite},
                {">", &T::ShowRed},
                {"iew Categories, ", &T::ShowYellow},
                {"<", &T::ShowRed},
                {"Q", &T::ShowWhite},
                {">", &T::ShowRed},
                {"uit to Barterama Menu <--", &T::ShowYellow}});
}

}  // namespace

void AdBrowsing::BrowseAds() {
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
