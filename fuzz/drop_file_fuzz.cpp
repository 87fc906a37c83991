// The drop-file readers: the first byte picks the kind (DOOR.SYS, WILDCAT or the 128-byte
// record) and whether the line runs at the caller's speed, the rest is the drop file. The
// door's own startup reads it on the in-memory platform and hands the caller back at once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "door/door.h"
#include "fuzz_support.h"
#include "support/memory_platform.h"
#include "terminal/text.h"

namespace {

using brtr::fuzz::Scratch;

constexpr const char* kKinds[] = {"DOOR.SYS", "WILDCAT", "PCBOARD"};

std::string Config(const char* kind, const char* port_speed) {
  std::string text;
  for (const char* line : {"Fuzz BBS", "x", "x", "DROP.FIL", kind, "bull.txt", "bull.ans", port_speed}) {
    text += line;
    text += "\r\n";
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int kind = data[0] % 3;
  const bool callers_speed = data[0] / 3 % 2 == 1;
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
  if (end == brtr::VisitEnd::kFailure) {
    // A drop file that cannot be read fails before the line is opened.
    FUZZ_CHECK(host.ports.opens == 0);
    FUZZ_CHECK(Scratch::Exists("door.ERR"));
    return 0;
  }
  FUZZ_CHECK(!Scratch::Exists("door.ERR"));
  if (kind == 2) FUZZ_CHECK(caller.UserName.size() == 25);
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
