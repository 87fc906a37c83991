// A whole visit in-process: a Door on the in-memory platform over a fresh temporary directory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "door/door.h"
#include "sysop/sysop.h"
#include "support/memory_platform.h"

namespace brtr::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The caller's colour codes as an ANSI caller receives them.
inline const std::string G = "\x1b[1;32;40m", Y = "\x1b[1;33;40m", R = "\x1b[1;31;40m",
                         C = "\x1b[1;36;40m", W = "\x1b[1;37;40m";

// What an ANSI caller receives: the clear-screen code (which also homes the cursor), and the
// hand-back, which leaves the caller in the terminal's own colours.
inline const std::string kClearScreen = "\x1b[2J\x1b[H";
inline const std::string kHandBack = C + "Closing " + Y + "The Barterama Door\r\n" + G + "Now Returning to BBS\r\n\x1b[0m";

// How often `piece` stands in `text`.
int CountOf(const std::string& text, const std::string& piece);

// Keys as a caller types them: each answer ended by Enter.
std::string Answers(const std::vector<std::string>& answers);

// Lines as a text file with CR LF line ends.
std::string CrLfLines(const std::vector<std::string>& lines);

// A configuration file's eight lines.
std::string ConfigText(const std::string& bbs_name, const std::string& drop_path,
                       const std::string& bbs_type, const std::string& port_speed = "NO",
                       const std::string& bulletin = "bull.txt", const std::string& ansi_bulletin = "bull.ans");

// A DOOR.SYS drop file of 52 lines; line n of the result is `lines[n]` where given.
std::string DoorSysText(const std::vector<std::pair<int, std::string>>& lines);
// A DOOR.SYS for a remote caller on COM1 at 2400 bps with colour (GR), 8N1.
std::string RemoteDoorSys(const std::string& name = "John Smith", const std::string& minutes = "45",
                          const std::string& graphics = "GR");

// A DOOR32.SYS drop file: its eleven lines, each given or left at a telnet caller's.
struct Door32Sys {
  std::string type = "2";  // comm type: 0 local, 1 serial, 2 telnet
  std::string handle = "5";
  std::string speed = "38400";
  std::string software = "Mystic BBS 1.12";
  std::string record = "7";
  std::string real_name = "Tom Door";
  std::string alias = "Tommy";
  std::string security = "20";
  std::string minutes = "45";
  std::string emulation = "1";  // 0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 max graphics
  std::string node = "3";
  std::string Text() const;
};

class Visit {
 public:
  Visit();
  ~Visit();

  void WriteFile(const std::string& name, const std::string& bytes) const;
  std::string ReadFile(const std::string& name) const;
  bool FileExists(const std::string& name) const;
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }

  // Writes a configuration and DOOR.SYS for a remote caller, ready for Run("door.cfg").
  void SetUpRemote(const std::string& door_sys = RemoteDoorSys(), const std::string& bbs_name = "Test BBS");
  VisitEnd Run(const std::string& argument, const Door::Activities& activities = nullptr);

  // A door whose caller is on the fake line, without startup: for routine-by-routine tests.
  void MakeRemote(bool ansi, bool line_feeds);
  // Runs `step` as the door would, catching the visit's end; returns how it ended, if it did.
  std::optional<VisitEnd> Step(const std::function<void()>& step);

  CallerEnd& caller() { return *host.caller; }
  // Everything sent to the caller, what the door has gathered and not yet sent included.
  std::string& Received() {
    if (door) door->Term.FlushRemote();
    return host.caller->received;
  }
  Terminal& term() { return door->Term; }
  Screen& screen() { return host.screen; }
  // A row of the local screen without its trailing blanks.
  std::string Row(int row) const;

  TempDir dir_;  // first: the door's directory must exist before the door
  MemoryPlatform host;
  std::unique_ptr<Door> door;
  std::unique_ptr<Sysop> sysop;  // the sysop's hot keys, armed by the door's startup
};

}  // namespace brtr::test
