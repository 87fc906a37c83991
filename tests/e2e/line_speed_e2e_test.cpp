// The built door opening the caller's line at the rates BBSes write, on a real pty.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/door_e2e.h"

namespace brtr::test {
namespace {

namespace fs = std::filesystem;

std::string ScreenRow(std::string_view bytes, int row) { return RowText(ScreenOf(bytes), row); }

// Starts the door for a DOOR.SYS caller on a pty, with the drop file's speed line and the
// configuration's port speed as given.
ProcessOptions DoorWithSpeeds(const TempDir& dir, const std::string& door_sys_speed,
                              const std::string& port_speed) {
  const fs::path path(dir.path());
  WriteFile(path / "door.cfg", ConfigText("Test BBS", "DOOR.SYS", "DOOR.SYS", port_speed));
  WriteFile(path / "DOOR.SYS", DoorSysText({{1, "COM1:"}, {2, door_sys_speed}, {3, "8"}, {10, "Jane Modem"},
                                            {19, "30"}, {20, "GR"}}));
  ProcessOptions options;
  options.argv = {BARTERAMA_BINARY, "door.cfg"};
  options.work_dir = dir.path();
  options.caller = CallerLine::kPty;
  return options;
}

TEST(LineSpeedE2e, ModemRatesOpenTheLineAtThatRate) {
  struct Case {
    std::string door_sys_speed;  // DOOR.SYS line 2
    std::string port_speed;      // configuration line 8
    unsigned long long bps;
  };
  const std::vector<Case> cases = {
      {"14400", "NO", 14400},
      {"28800 ", "NO", 28800},
      {"33600", "no", 33600},
      {"2400", "28800", 28800},
      {"28800", "19200", 19200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("DOOR.SYS speed '" + c.door_sys_speed + "', port speed '" + c.port_speed + "'");
    TempDir dir;
    PtyProcess door(DoorWithSpeeds(dir, c.door_sys_speed, c.port_speed));
    ASSERT_TRUE(door.WaitFor(Stream::kCaller, " to continue <--")) << door.Output(Stream::kCaller);
    EXPECT_EQ(door.CallerRateNow(), c.bps);
    door.WriteCaller("\r");
    ASSERT_TRUE(door.WaitFor(Stream::kCaller, "Enter Choice >>>")) << door.Output(Stream::kCaller);
    door.WriteCaller("Q\r");
    EXPECT_TRUE(door.WaitFor(Stream::kCaller, "Now Returning to BBS\r\n"));
    EXPECT_EQ(door.WaitExit(), ExitedWith(0));
    // The BBS gets its line back at the rate the door set.
    EXPECT_EQ(door.CallerRateNow(), c.bps);
  }
}

TEST(LineSpeedE2e, SpeedThatIsNoNumberEndsTheDoorBeforeTheCallerSeesAnything) {
  struct Case {
    std::string door_sys_speed;
    std::string port_speed;
  };
  const std::vector<Case> cases = {{"fast", "NO"}, {"2400", "turbo"}};
  for (const Case& c : cases) {
    SCOPED_TRACE("DOOR.SYS speed '" + c.door_sys_speed + "', port speed '" + c.port_speed + "'");
    TempDir dir;
    PtyProcess door(DoorWithSpeeds(dir, c.door_sys_speed, c.port_speed));
    EXPECT_EQ(door.WaitExit(), ExitedWith(1));
    EXPECT_EQ(door.Output(Stream::kCaller), "");
    EXPECT_EQ(ScreenRow(door.Output(Stream::kSysop), 1), "Bad file name specified");
  }
}

}  // namespace
}  // namespace brtr::test
