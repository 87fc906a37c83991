// The door's entry: builds the Linux host, runs one visit, and turns its end into an exit status.
#include <string>

#include "ads/ads.h"
#include "door/door.h"
#include "platform/linux_platform.h"
#include "sysop/sysop.h"

namespace {

int ExitStatus(brtr::VisitEnd end) {
  switch (end) {
    case brtr::VisitEnd::kNoConfiguration:
      return 2;
    case brtr::VisitEnd::kFailure:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string argument = argc > 1 ? argv[1] : "";
  brtr::LinuxPlatform host;
  brtr::VisitEnd end;
  {
    brtr::Door door(host.platform());
    brtr::Sysop sysop(door);
    door.SetSysop(&sysop);
    end = door.Run(argument, [](brtr::Door& visit) {
      brtr::Ads ads(visit);
      ads.Run();
    });
  }
  return ExitStatus(end);
}
