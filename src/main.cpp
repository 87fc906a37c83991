// The door's entry: builds the Linux host, runs one visit, and turns its end into an exit
// status. `--list` and `--attach [PID]` are the sysop's console for visits already running.
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "ads/ads.h"
#include "door/door.h"
#include "platform/console.h"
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

int Console(int argc, char** argv, const std::string& command) {
  if (command == "--list") return brtr::console::List(::getenv, std::cout);
  std::optional<long> pid;
  if (argc > 2) {
    char* end = nullptr;
    pid = std::strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || *pid <= 0) {
      std::cerr << "barterama: " << argv[2] << " is no process id\n";
      return 2;
    }
  }
  return brtr::console::Attach(pid, ::getenv);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string argument = argc > 1 ? argv[1] : "";
  if (argument == "--list" || argument == "--attach") return Console(argc, argv, argument);
  brtr::LinuxOptions options;
  options.offer_console = true;
  brtr::LinuxPlatform host(options);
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
