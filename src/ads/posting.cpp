// Menu choice "A": compose an ad, preview it, and append it to the ad file on approval.
#include <string>

#include "ads/posting.h"
#include "platform/clock.h"
#include "terminal/text.h"

namespace brtr {
namespace {

constexpr const char* kRuler =
    "[---:----[----:----[----:----[----:----|----:----]----:----]----:----]----:---]";

// An answer that begins with -DONE, in any case, ends the description early.
bool IsDone(const std::string& answer) { return UpperCase(answer.substr(0, 5)) == "-DONE"; }

}  // namespace

void AdPosting::PostAd() {
  t_.ClearScreen();
  for (int i = 0; i < 3; ++i) t_.EndLine();
  t_.OutText = "Category: ";
  t_.ShowRed();
  // A colour with no text: the answer echoes in it.
  t_.ShowWhite();
  t_.InputLine();
  Ad.category = FitField(t_.InputText, AdRecord::kCategoryWidth);

  t_.OutText = "You have a total of 5 lines to print your message. To stop before the five";
  t_.ShowCyan();
  t_.EndLine();
  t_.OutText = "line limit, simply type -DONE at the beginning of a line. Lines do not wrap.";
  t_.ShowCyan();
  t_.EndLine();
  t_.EndLine();
  t_.OutText = kRuler;
  t_.ShowWhite();
  t_.EndLine();
  t_.ShowYellow();

  for (int k = 0; k < AdRecord::kLines; ++k) {
    t_.InputLine();
    if (IsDone(t_.InputText)) {
      // Nothing typed yet: the ad is dropped.
      if (k == 0) return;
      for (int rest = k; rest < AdRecord::kLines; ++rest) Ad.lines[rest] = FitField("", AdRecord::kLineWidth);
      break;
    }
    Ad.lines[k] = FitField(t_.InputText, AdRecord::kLineWidth);
  }

  for (;;) {
    t_.ClearScreen();
    t_.EndLine();
    t_.OutText = "Ad: ";
    t_.ShowRed();
    t_.EndLine();
    t_.EndLine();
    t_.ShowPieces({{"Category: ", &Terminal::ShowCyan}, {Ad.category, &Terminal::ShowWhite}});
    t_.EndLine();
    t_.EndLine();
    for (const auto& line : Ad.lines) {
      t_.ShowPieces({{line, &Terminal::ShowWhite}});
      t_.EndLine();
    }
    t_.EndLine();

    t_.OutText = "Is this what you want? (Y/n): ";
    t_.ShowGreen();
    t_.ShowWhite();
    t_.InputLine();
    const std::string answer = UpperCase(t_.InputText);
    if (answer == "N") return;
    if (answer == "Y") break;
  }

  Ad.user = FitField(UpperCase(door_.Caller.UserName), AdRecord::kUserWidth);
  Ad.date = DateText(door_.platform().clock.Now());
  // The caller's answer goes out before the ad is flushed to disk.
  t_.FlushRemote();
  file_.Append(Ad);
}

}  // namespace brtr
