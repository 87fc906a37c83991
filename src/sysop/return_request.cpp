// F10: the caller is told that the sysop wants him back on the BBS, and is handed back.
#include <string>

#include "sysop/sysop.h"

namespace brtr {

void Sysop::ReturnRequest() {
  for (int i = 0; i < 2; ++i) {
    t_.OutText.clear();
    t_.EndLine();
  }
  // Centred for a name of up to 37 characters; a longer name starts at the margin.
  const std::string& bbs = door_.Config.BbsName;
  const auto room = 37 - static_cast<long long>(bbs.size());
  const std::string indent(room > 0 ? static_cast<std::size_t>(room / 2) : 0, ' ');
  const std::string first = indent + "Sysop ";
  t_.ShowPieces({{first, &Terminal::ShowYellow},
                 {"has requested that you ", &Terminal::ShowRed},
                 {"return ", &Terminal::ShowWhite},
                 {"to ", &Terminal::ShowRed},
                 {bbs, &Terminal::ShowYellow},
                 {" . . .", &Terminal::ShowYellow}});
  t_.EndLine();
  t_.OutText.clear();
  t_.EndLine();
  door_.HandBack();
}

}  // namespace brtr
