// The door's entry: builds the Linux host, runs one visit, and turns its end into an exit
// status. `--list` and `--attach [PID]` are the sysop's console for visits already running;
// `--help` and `--version` say how to run the door and which door it is.
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "ads/ads.h"
#include "console/console.h"
#include "door/door.h"
#include "host/linux_platform.h"
#include "host/sysop_log.h"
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

constexpr const char* kUsage =
    "Usage: barterama CONFIGURATION-FILE [DROP-FILE]\n"
    "       barterama LOCAL\n"
    "       barterama --list\n"
    "       barterama --attach [PID]\n"
    "       barterama --help | --version\n"
    "\n"
    "The Barterama Door, a classified-ads door for BBSes.\n"
    "\n"
    "  CONFIGURATION-FILE  the door's eight-line configuration: a caller's visit\n"
    "  DROP-FILE           the drop file of this visit, in place of configuration line 4\n"
    "                      (one configuration for every node)\n"
    "  LOCAL               a visit of the sysop alone at the terminal\n"
    "  --list              one line for each running visit\n"
    "  --attach [PID]      this terminal as the sysop's console of a running visit\n"
    "  -h, --help          this text\n"
    "  -V, --version       the door's name and version\n"
    "\n"
    "The caller's line is set by BRTR_COMn (a device, stdio, fd:N or telnet:N); see barterama(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // Before anything of the door's own is opened: which descriptors the BBS handed over.
  std::vector<int> open_at_start = brtr::OpenDescriptors();
  const std::string argument = argc > 1 ? argv[1] : "";
  if (argument == "--list" || argument == "--attach") return Console(argc, argv, argument);
  if (argument == "--help" || argument == "-h") {
    std::cout << kUsage << std::flush;
    return std::cout ? 0 : 1;
  }
  if (argument == "--version" || argument == "-V") {
    std::cout << "barterama (" << brtr::kDoorName << ") " << brtr::kDoorVersion << "\n" << std::flush;
    return std::cout ? 0 : 1;
  }
  brtr::SysopLog log;
  brtr::VisitEnd end;
  {
    brtr::LinuxOptions options;
    options.offer_console = true;
    options.open_at_start = std::move(open_at_start);
    brtr::LinuxPlatform host(options);
    brtr::Door door(host.platform());
    brtr::Sysop sysop(door);
    door.SetSysop(&sysop);
    if (argc > 2) door.DropFileArgument = argv[2];
    door.NoteForSysop = [&log](const std::string& line, int caller_handle) { log.Note(line, caller_handle); };
    end = door.Run(argument, [](brtr::Door& visit) {
      brtr::Ads ads(visit);
      ads.Run();
    });
  }
  // The sysop's terminal is back as it was: a failure's line goes below the door's screen.
  log.WriteKept();
  return ExitStatus(end);
}
