// Alt+D: the sysop leaves for a command shell while the caller waits, then the door repairs
// the local screen and goes on where it was.
#include <string>

#include "sysop/sysop.h"

namespace brtr {

void Sysop::DosDrop() {
  for (int i = 0; i < 2; ++i) {
    t_.OutText.clear();
    t_.EndLine();
  }
  t_.OutText = "Sysop has dropped to DOS.  Please wait a sec...";
  t_.ShowYellow();
  t_.EndLine();

  // The banner that tells the sysop the way back, centred over the door's name.
  Screen& local = t_.Local();
  local.ClearWindow();
  const std::string name = kDoorName;
  local.Locate(1, (54 - static_cast<int>(name.size())) / 2);
  local.SetColor(14, 1);
  t_.WriteLocal(" Type");
  local.SetColor(15, 1);
  t_.WriteLocal(" EXIT ");
  local.SetColor(14, 1);
  t_.LocalLine("to return to " + name + " ");

  // The caller reads why he waits before the shell starts.
  t_.FlushRemote();
  door_.platform().shell.RunInteractive();

  local.SetColor(14, 0);
  local.ClearWindow();
  t_.DrawStatusRows();
  door_.CheckCarrier();
  t_.OutText.clear();
  t_.EndLine();
  t_.OutText = "Sysop has returned from DOS, You may now continue...";
  t_.ShowYellow();
  t_.EndLine();
  t_.OutText = " ";
  t_.EndLine();
}

}  // namespace brtr
