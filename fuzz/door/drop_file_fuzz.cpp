// The drop-file readers: the first byte picks the kind (DOOR.SYS, WILDCAT, the 128-byte
// record or DOOR32.SYS) and whether the line runs at the caller's speed, the rest is the drop
// file. The door's own startup reads it on the in-memory platform and hands the caller back
// at once.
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

constexpr const char* kKinds[] = {"DOOR.SYS", "WILDCAT", "PCBOARD", "DOOR32.SYS"};
constexpr int kDoor32 = 3;

std::string Config(const char* kind, const char* port_speed) {
  std::string text;
  for (const char* line : {"Fuzz BBS", "x", "x", "DROP.FIL", kind, "bull.txt", "bull.ans", port_speed}) {
    text += line;
    text += "\r\n";
  }
  return text;
}

// Line n of the drop file as the door reads it; a line the file lacks is empty.
std::string LineOf(const std::vector<std::string>& lines, std::size_t n) {
  return n <= lines.size() ? lines[n - 1] : std::string();
}

// "COMn" with n a whole number from 1 and no leading zero, or nothing.
bool NodePort(const std::string& port) {
  if (port.empty()) return true;
  if (!port.starts_with("COM") || port.size() < 4 || port[3] < '1' || port[3] > '9') return false;
  return port.find_first_not_of("0123456789", 3) == std::string::npos;
}

// Whether `text` holds a control byte (0 to 31 or 127), which the door never keeps.
bool HasControl(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) return true;
  }
  return false;
}

// DOOR32.SYS: the comm type alone decides between a local visit, a line handed over and a
// failure; what the door took is the file's own lines without their control bytes.
void CheckDoor32(const brtr::Door& door, brtr::test::MemoryPlatform& host, brtr::VisitEnd end,
                 const std::vector<std::string>& lines) {
  const brtr::CallerInfo& caller = door.Caller;
  FUZZ_CHECK(caller.Kind == brtr::DropKind::kDoor32);
  FUZZ_CHECK(caller.UserName == LineOf(lines, 6));
  FUZZ_CHECK(caller.MinutesLeft == LineOf(lines, 9));
  const double type = brtr::NumericValue(LineOf(lines, 1));
  if (type == 0) {
    FUZZ_CHECK(door.Term.LocalMode);
    FUZZ_CHECK(!caller.HandedOver);
    FUZZ_CHECK(caller.ComPort.empty());
    FUZZ_CHECK(end != brtr::VisitEnd::kFailure);
    return;
  }
  if (type != 1 && type != 2) {
    // A comm type that names no line is reported, never opened.
    FUZZ_CHECK(end == brtr::VisitEnd::kFailure);
    FUZZ_CHECK(host.ports.opens == 0);
    FUZZ_CHECK(Scratch::Read("door.ERR").find(" ERROR 64 at line 2 ") != std::string::npos);
    return;
  }
  FUZZ_CHECK(!door.Term.LocalMode);
  FUZZ_CHECK(host.ports.opens == 1);
  const brtr::LineSettings& line = host.caller->settings;
  FUZZ_CHECK(line.handed_over.has_value());
  FUZZ_CHECK(line.handed_over->kind ==
             (type == 2 ? brtr::HandedOverLine::Kind::kTelnet : brtr::HandedOverLine::Kind::kSerial));
  FUZZ_CHECK(line.handed_over->handle == LineOf(lines, 2));
  // The node's COMn carries the node number; a node below 1 has none.
  const double node = brtr::NumericValue(LineOf(lines, 11));
  FUZZ_CHECK(NodePort(line.port));
  if (!line.port.empty()) FUZZ_CHECK(brtr::NumericValue(line.port.substr(3)) == node);
  if (node < 1) FUZZ_CHECK(line.port.empty());
  FUZZ_CHECK(line.format == ",N,8,1,CS,DS,CD");
  FUZZ_CHECK(caller.CallerSpeed == LineOf(lines, 3));
  FUZZ_CHECK(door.Term.AnsiOn == (brtr::NumericValue(LineOf(lines, 10)) >= 1));
  FUZZ_CHECK(door.Term.SendLineFeeds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int kind = data[0] % 4;
  const bool callers_speed = data[0] / 4 % 2 == 1;
  const std::string_view drop(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::string& dir = Scratch::Fresh();
  Scratch::Write("door.cfg", Config(kKinds[kind], callers_speed ? "NO" : "19200"));
  Scratch::Write("DROP.FIL", drop);

  brtr::test::MemoryPlatform host;
  brtr::Door door(host.platform(), dir);
  const brtr::VisitEnd end = door.Run("door.cfg", nullptr);
  const brtr::CallerInfo& caller = door.Caller;

  // A caller with no minutes left is sent off by the time limit as soon as the door speaks.
  FUZZ_CHECK(end == brtr::VisitEnd::kHandedBack || end == brtr::VisitEnd::kFailure ||
             end == brtr::VisitEnd::kTimeLimit);
  // The caller's password is never kept.
  FUZZ_CHECK(caller.DropLines[14].empty() || kind != 0);
  FUZZ_CHECK(host.ports.opens <= 1);
  // Nothing reaches a caller whose line was never opened.
  if (host.ports.opens == 0) FUZZ_CHECK(host.caller->received.empty());
  for (const std::string& line : caller.DropLines) FUZZ_CHECK(!HasControl(line));
  FUZZ_CHECK(!HasControl(caller.UserName) && !HasControl(caller.CallerSpeed) && !HasControl(caller.MinutesLeft));
  if (kind == kDoor32) {
    std::vector<std::string> lines = Lines(drop);
    for (std::string& line : lines) line = brtr::WithoutControls(line);
    CheckDoor32(door, host, end, lines);
  }
  if (end == brtr::VisitEnd::kFailure) {
    // A drop file that cannot be read fails before the line is opened.
    FUZZ_CHECK(host.ports.opens == 0);
    FUZZ_CHECK(Scratch::Exists("door.ERR"));
    return 0;
  }
  FUZZ_CHECK(!Scratch::Exists("door.ERR"));
  if (kind == 2) FUZZ_CHECK(caller.UserName.size() <= 25);
  if (door.Term.LocalMode) {
    FUZZ_CHECK(caller.CallerSpeed == "Local");
    FUZZ_CHECK(host.ports.opens == 0);
    return 0;
  }
  FUZZ_CHECK(host.ports.opens == 1);
  const brtr::LineSettings& line = host.caller->settings;
  FUZZ_CHECK(line.port == caller.ComPort);
  FUZZ_CHECK(line.speed == door.Config.PortSpeed);
  FUZZ_CHECK(line.format == ",N,8,1,CS,DS,CD" || line.format == ",E,7,1,CS,DS,CD");
  FUZZ_CHECK(door.Config.PortSpeed == (callers_speed ? caller.CallerSpeed : std::string("19200")));
  if (end == brtr::VisitEnd::kHandedBack) {
    FUZZ_CHECK(host.caller->received.find("Now Returning to BBS") != std::string::npos);
  }
  return 0;
}
