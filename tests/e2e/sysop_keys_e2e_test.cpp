// The sysop's hot keys on the built door: a pty as the sysop's terminal sending the keys as an
// xterm does, a second pty as the caller's line.
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/door_e2e.h"

namespace brtr::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kF2 = "\x1bOQ";
constexpr std::string_view kF7 = "\x1b[18~";
constexpr std::string_view kF10 = "\x1b[21~";
constexpr std::string_view kAltD = "\x1b" "d";

const std::string kLegend = " [ALT-D]=Drop to DOS   [F10]=Return to BBS      [F7]=Chat     [F2]=User's Stats";

// A shell for the sysop that notes which descriptors it was given, then leaves at once.
std::string WriteShell(const DoorDir& dir) {
  const std::string shell = dir.Path("sysop-shell.sh").string();
  WriteFile(shell, "#!/bin/sh\nls -l /proc/$$/fd > '" + dir.Path("shell-ran").string() + "' 2>&1\nexit 0\n");
  ::chmod(shell.c_str(), 0700);
  return shell;
}

// A remote visit whose sysop's shell is WriteShell's.
ProcessOptions WithSysopShell(const DoorDir& dir) {
  ProcessOptions options = dir.Options({"door.cfg"}, CallerLine::kPty);
  options.env = {{"SHELL", WriteShell(dir)}};
  return options;
}

testing::AssertionResult StatusRowsIntact(PtyProcess& door) {
  if (!door.WaitUntil([&] {
        const TestTerminal screen = ScreenOf(door.Output(Stream::kSysop));
        return RowText(screen, 25) == kLegend && RowText(screen, 24).starts_with(" John Q. Public");
      })) {
    return testing::AssertionFailure() << SysopRows(door);
  }
  return testing::AssertionSuccess();
}

TEST(SysopKeysE2e, EachHotKeyFromTheSysopsTerminalRunsItsHandlerOnBothScreens) {
  DoorDir dir;
  PtyProcess door(WithSysopShell(dir));
  ToMenu(door);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(StatusRowsIntact(door));
  const auto caller_gets = [&](std::string_view text) { return door.WaitFor(Stream::kCaller, text); };
  const auto sysop_sees = [&](std::string_view text) {
    return door.WaitUntil([&] { return ScreenHas(door.Output(Stream::kSysop), text); });
  };

  // F2: the caller waits, the sysop reads the statistics and presses a key.
  door.WriteSysop(kF2);
  EXPECT_TRUE(caller_gets(" \r\n \r\nPlease wait while the sysop performs a needed task.\r\n \r\n"));
  EXPECT_TRUE(sysop_sees("Displaying user statistics for John Q. Public")) << SysopRows(door);
  EXPECT_TRUE(sysop_sees("Baud Rate:2400")) << SysopRows(door);
  door.WriteSysop("x");
  EXPECT_TRUE(caller_gets("\aSysop has finished.  The The Barterama Door will now resume.\r\n"));
  EXPECT_TRUE(sysop_sees("The Barterama Door has sucessfully resumed.")) << SysopRows(door);
  EXPECT_TRUE(StatusRowsIntact(door));

  // F7: both type, the caller's Escape ends the chat.
  door.WriteSysop(kF7);
  EXPECT_TRUE(caller_gets("[Now in Chat Mode]\r\n\x1b[1;36;40mHello, JOHN Q. PUBLIC\r\n\r\n"));
  EXPECT_TRUE(sysop_sees("Sysop, press ESC to exit.")) << SysopRows(door);
  door.WriteCaller("hi sysop\r");
  EXPECT_TRUE(caller_gets("hi sysop\r\n"));
  EXPECT_TRUE(sysop_sees("hi sysop")) << SysopRows(door);
  door.WriteSysop("hello caller");
  EXPECT_TRUE(caller_gets("hello caller"));
  door.WriteCaller("\x1b");
  EXPECT_TRUE(caller_gets("[Chat Mode Ended]\r\n\r\n"));
  EXPECT_TRUE(StatusRowsIntact(door));

  // Alt+D: the sysop's shell runs on the sysop's terminal with none of the door's descriptors.
  door.WriteSysop(kAltD);
  EXPECT_TRUE(caller_gets("Sysop has dropped to DOS.  Please wait a sec...\r\n"));
  EXPECT_TRUE(caller_gets("Sysop has returned from DOS, You may now continue...\r\n"));
  ASSERT_TRUE(fs::exists(dir.Path("shell-ran")));
  const std::string fds = ReadFile(dir.Path("shell-ran"));
  // What each of the shell's descriptors is open on, from its lines "N -> target".
  std::istringstream listing(fds);
  int descriptors = 0;
  for (std::string entry; std::getline(listing, entry);) {
    const std::size_t arrow = entry.find(" -> ");
    if (arrow == std::string::npos) continue;
    ++descriptors;
    const std::string target = entry.substr(arrow + 4);
    EXPECT_NE(target, door.CallerDevice()) << fds;
    EXPECT_NE(target.rfind("pipe:", 0), 0u) << fds;
    EXPECT_NE(target.rfind("socket:", 0), 0u) << fds;
    EXPECT_NE(fs::path(target).filename().string().rfind("brtr", 0), 0u) << fds;
  }
  EXPECT_GE(descriptors, 3) << fds;
  EXPECT_TRUE(StatusRowsIntact(door));

  // The menu prompt is still waiting: the caller's choice works.
  door.WriteCaller("I\r");
  EXPECT_TRUE(caller_gets("<< The Barterama Version 1.52 >>"));
  EXPECT_TRUE(caller_gets(" to continue <--"));

  // F10: the caller is asked back to the BBS and handed back.
  door.WriteSysop(kF10);
  EXPECT_TRUE(caller_gets("has requested that you \x1b[1;37;40mreturn \x1b[1;31;40mto \x1b[1;33;40mTest BBS"));
  EXPECT_TRUE(caller_gets(std::string(kHandBack)));
  EXPECT_EQ(door.WaitExit(), ExitedWith(0));
  EXPECT_TRUE(door.CallerLineStillUp());
}

TEST(SysopKeysE2e, TheSameSequencesFromTheCallersLineDoNothing) {
  DoorDir dir;
  PtyProcess door(WithSysopShell(dir));
  ToMenu(door);
  if (HasFatalFailure()) return;
  // An unknown choice only draws the menu again.
  door.WriteCaller(std::string(kF2) + std::string(kF7) + std::string(kF10) + std::string(kAltD) + "\r");
  ASSERT_TRUE(door.WaitFor(Stream::kCaller, "Enter Choice >>>"));
  door.WriteCaller("Q\r");
  ASSERT_TRUE(door.WaitFor(Stream::kCaller, std::string(kHandBack)));
  EXPECT_EQ(door.WaitExit(), ExitedWith(0));
  const std::string& got = door.Output(Stream::kCaller);
  for (const char* mark : {"Please wait while", "[Now in Chat Mode]", "Sysop has dropped", "has requested"}) {
    EXPECT_EQ(got.find(mark), std::string::npos) << mark;
  }
  EXPECT_FALSE(fs::exists(dir.Path("shell-ran")));
}

}  // namespace
}  // namespace brtr::test
