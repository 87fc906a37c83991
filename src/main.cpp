// The door's entry: builds the Linux host, runs one visit, and turns its end into an exit
// status. `--list` and `--attach [PID]` are the sysop's console for visits already running;
// `--help` and `--version` say how to run the door and which door it is.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/ads.h"
#include "console/console.h"
#include "door/door.h"
#include "ftn/echomail.h"
#include "ftn/import.h"
#include "ftn/settings.h"
#include "host/linux_platform.h"
#include "host/sysop_log.h"
#include "platform/clock.h"
#include "terminal/failure_trap.h"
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

// barterama --import CONFIG: the area's new messages into the ad file of the working directory.
int Import(int argc, char** argv) {
  brtr::SysopLog log;
  int status = 0;
  if (argc != 3) {
    std::cerr << "barterama: --import takes the network settings file, as in: barterama --import brtrnet.cfg\n";
    return 2;
  }
  const brtr::WorkDir here(".");
  const brtr::ftn::LoadedSettings loaded = brtr::ftn::LoadNetSettings(here, argv[2], false);
  if (loaded.state != brtr::ftn::NetState::kOn) {
    log.Note("import: " + loaded.problem, -1);
    status = 1;
  } else {
    brtr::SystemClock clock;
    try {
      const auto counts = brtr::ftn::ImportArea(here, loaded.settings, clock.Now(),
                                                [&log](const std::string& line) { log.NoteInSyslog(line); });
      std::cout << counts.Line() << "\n" << std::flush;
      if (!std::cout) status = 1;
    } catch (const brtr::DoorFailure& failed) {
      log.Note("import: " + brtr::FailureNote(failed), -1);
      status = 1;
    }
  }
  log.WriteKept();
  return status;
}

constexpr const char* kUsage =
    "Usage: barterama CONFIGURATION-FILE [DROP-FILE]\n"
    "       barterama LOCAL\n"
    "       barterama --list\n"
    "       barterama --attach [PID]\n"
    "       barterama --import NETWORK-SETTINGS\n"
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
    "  --import NETWORK-SETTINGS\n"
    "                      the echomail area's new ads into brtr.dat (brtrnet.cfg)\n"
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
  if (argument == "--import") return Import(argc, argv);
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
      // With brtrnet.cfg beside the ads every change is told to the echomail area; without
      // it the board keeps its ads to itself, as it always has.
      std::unique_ptr<brtr::ftn::Echomail> network = brtr::ftn::NetworkOf(visit);
      if (network) ads.UseNetwork(network.get());
      ads.Run();
    });
  }
  // The sysop's terminal is back as it was: a failure's line goes below the door's screen.
  log.WriteKept();
  return ExitStatus(end);
}
