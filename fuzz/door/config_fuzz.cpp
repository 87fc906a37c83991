// The configuration file reader: any bytes as door.cfg, read by the door's own startup on the
// in-memory platform, with a drop file of each kind beside it for the configuration to name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "door/door.h"
#include "fuzz_support.h"
#include "support/memory_platform.h"
#include "terminal/text.h"

namespace {

using brtr::fuzz::Lines;
using brtr::fuzz::Scratch;

std::string CrLf(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

// A remote caller on COM1 at 2400 bps with colour.
std::string DoorSys() {
  std::vector<std::string> lines(52);
  lines[0] = "COM1:";
  lines[1] = "2400";
  lines[2] = "8";
  lines[9] = "JOHN SMITH";
  lines[13] = "SECRET";
  lines[18] = "45";
  lines[19] = "GR";
  return CrLf(lines);
}

std::string Wildcat() {
  std::vector<std::string> lines(30);
  lines[0] = "JANE DOE";
  lines[1] = "0";
  lines[4] = "30";
  lines[5] = "COLOR";
  lines[26] = "8";
  lines[28] = "COM2";
  return CrLf(lines);
}

// A telnet caller on descriptor 5, node 1, with colour.
std::string Door32Sys() {
  return CrLf({"2", "5", "38400", "Mystic BBS 1.12", "7", "TOM DOOR", "Tommy", "20", "45", "1", "1"});
}

std::string PcboardRecord() {
  std::string record(128, ' ');
  record[11] = 'Y';
  record.replace(13, 5, "2400 ");
  record.replace(84, 25, "ALICE JONES              ");
  record[109] = 45;
  record[110] = 0;
  record[125] = '1';
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view config(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = Lines(config);
  // A drop file outside the scratch directory is the host's, not part of the input.
  if (lines.size() >= 4 && lines[3].find('/') != std::string::npos) return 0;

  const std::string& dir = Scratch::Fresh();
  Scratch::Write("door.cfg", config);
  Scratch::Write("DOOR.SYS", DoorSys());
  Scratch::Write("CALLINFO.BBS", Wildcat());
  Scratch::Write("PCBOARD.SYS", PcboardRecord());
  Scratch::Write("DOOR32.SYS", Door32Sys());

  brtr::test::MemoryPlatform host;
  brtr::Door door(host.platform(), dir);
  const brtr::VisitEnd end = door.Run("door.cfg", nullptr);

  // A drop file read as the wrong kind may leave the caller no time: the time limit ends that visit.
  FUZZ_CHECK(end == brtr::VisitEnd::kHandedBack || end == brtr::VisitEnd::kFailure ||
             end == brtr::VisitEnd::kTimeLimit);
  if (end == brtr::VisitEnd::kFailure) {
    // One report, one line in the log.
    const std::vector<std::string> log = Lines(Scratch::Read("door.ERR"));
    FUZZ_CHECK(log.size() == 1);
    FUZZ_CHECK(log[0].find(" ERROR ") != std::string::npos);
    return 0;
  }
  FUZZ_CHECK(!Scratch::Exists("door.ERR"));
  // A visit goes on only with all eight items, each one whole line of the file.
  FUZZ_CHECK(lines.size() >= 8);
  const brtr::DoorConfig& c = door.Config;
  FUZZ_CHECK(c.BbsName == lines[0]);
  FUZZ_CHECK(c.DropFilePath == lines[3]);
  FUZZ_CHECK(c.BbsType == lines[4]);
  FUZZ_CHECK(c.BulletinPath == lines[5]);
  FUZZ_CHECK(c.AnsiBulletinPath == lines[6]);
  if (brtr::UpperCase(lines[7]) != "NO") FUZZ_CHECK(c.PortSpeed == lines[7]);
  const std::string kind = brtr::UpperCase(lines[4]);
  const brtr::DropKind expected = kind == "WILDCAT"      ? brtr::DropKind::kWildcat
                                  : kind == "DOOR.SYS"   ? brtr::DropKind::kDoorSys
                                  : kind == "DOOR32.SYS" ? brtr::DropKind::kDoor32
                                                         : brtr::DropKind::kRecord;
  FUZZ_CHECK(door.Caller.Kind == expected);
  return 0;
}
