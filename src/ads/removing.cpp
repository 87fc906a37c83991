// Menu choice "R": list the caller's own ads and remove the one chosen, keeping a backup.
#include <string>

#include "ads/removing.h"
#include "terminal/text.h"

namespace brtr {
namespace {

constexpr int kOwnAdsPerPage = 20;

}  // namespace

void AdRemoving::RemoveAd() {
  file_.Open();
  // From here on the caller's name is the form the ads carry: capitals, 30 characters.
  std::string& owner = door_.Caller.UserName;
  owner = FitField(UpperCase(owner), AdRecord::kUserWidth);
  const int count = file_.Count();
  if (count == 0) {
    file_.Close();
    return;
  }

  // An ad of another board is never the caller's, whatever name it carries.
  const auto others = network_ ? network_->OtherBoardsAds(AdFileSite(door_.Dir())) : nullptr;
  int mine = 0;
  t_.ClearScreen();
  t_.OutText = "These are the following ads you have posted: ";
  t_.ShowGreen();
  t_.EndLine();
  // Every ad is looked at once: the file is read in runs, not ad by ad.
  int i = 0;
  file_.ReadEach(count, [&](const AdRecord& ad) {
    ++i;
    Ad = ad;
    if (UpperCase(Ad.user) != owner || (others && others(Ad))) return;
    t_.OutText = NumberText(i);
    t_.ShowYellow();
    t_.OutText = " - ";
    t_.ShowWhite();
    t_.OutText = Ad.category;
    t_.ShowCyan();
    t_.EndLine();
    if (++mine == kOwnAdsPerPage) {
      t_.PagePause();
      t_.ClearScreen();
      mine = 0;
    }
  });
  file_.Close();
  t_.PagePause();
  t_.ClearScreen();

  t_.OutText = "Enter ad to remove: ";
  t_.ShowRed();
  t_.ShowWhite();
  t_.InputLine();
  if (t_.InputText.empty()) return;
  const double n = NumericValue(t_.InputText);
  file_.Open();
  if (n < 1 || n > file_.Count()) {
    file_.Close();
    return;
  }
  const int r = static_cast<int>(RoundHalfEven(n));
  Ad = file_.Read(r);
  file_.Close();
  // Any number can be typed; only the caller's own ads go further.
  if (Ad.user != owner || (others && others(Ad))) return;

  t_.ClearScreen();
  t_.EndLine();
  t_.ShowPieces({{"Category: ", &Terminal::ShowRed}, {Ad.category, &Terminal::ShowWhite}});
  t_.EndLine();
  t_.EndLine();
  for (const auto& line : Ad.lines) {
    t_.ShowPieces({{line, &Terminal::ShowYellow}});
    t_.EndLine();
  }
  t_.EndLine();

  t_.OutText = "Do you wish to delete this ad? (y/N): ";
  t_.ShowRed();
  t_.ShowWhite();
  t_.InputLine();
  if (UpperCase(t_.InputText) != "Y") return;
  // False when another node has removed or rewritten this ad meanwhile: nothing changes.
  t_.FlushRemote();
  file_.Remove(Ad, r);
}

}  // namespace brtr
