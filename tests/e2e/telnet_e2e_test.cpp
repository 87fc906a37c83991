// The built door behind a plain TCP listener, with the system's own telnet client as the
// caller: the test accepts the connection and hands the socket to the door as telnet:N, as a
// BBS (or inetd, or socat) would.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/caller_screen.h"
#include "support/door_e2e.h"

namespace brtr::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTelnet = "/usr/bin/telnet";

// A row of the door's 80 columns on the sysop's screen, without its trailing blanks.
std::string SysopRow(const PtyProcess& door, int row) { return RowText(ScreenOf(door.Output(Stream::kSysop)), row); }

// A TCP listener on 127.0.0.1 at a port the system picks.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("listener");
    }
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int Port() const { return port_; }
  // The next connection; -1 when none comes within the guard.
  int Accept() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(PtyProcess::kGuard.count())) != 1) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// One call: the telnet client on a pty of its own (its terminal is the caller's screen, so
// what the caller sees is its Stream::kSysop), and the door with the accepted socket.
struct TelnetCall {
  // `env` is set for the door on top of the line's BRTR_COM1.
  explicit TelnetCall(std::vector<std::pair<std::string, std::string>> env = {}) {
    const fs::path path(dir.path());
    WriteFile(path / "door.cfg", ConfigText("Test BBS", "DOOR.SYS", "DOOR.SYS", "NO", "bulletin.txt", "bulletin.ans"));
    WriteFile(path / "DOOR.SYS", DoorSysText({{1, "COM1:"}, {2, "38400"}, {3, "8"}, {10, "Tess Telnet"},
                                              {19, "30"}, {20, "GR"}}));
    ProcessOptions client;
    client.argv = {kTelnet, "127.0.0.1", std::to_string(listener.Port())};
    client.caller = CallerLine::kNone;
    telnet = std::make_unique<PtyProcess>(client);

    const int socket = listener.Accept();
    if (socket < 0) throw std::runtime_error("the telnet client never connected");
    ProcessOptions options;
    options.argv = {BARTERAMA_BINARY, "door.cfg"};
    options.work_dir = dir.path();
    options.caller = CallerLine::kNone;
    options.env = {{"BRTR_COM1", "telnet:" + std::to_string(socket)}};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.handed_over_fds = {socket};
    try {
      door = std::make_unique<PtyProcess>(options);
    } catch (...) {
      ::close(socket);
      throw;
    }
    // The door holds the call alone, so its end is the end of the connection.
    ::close(socket);
  }

  // The caller types on the telnet client's terminal.
  void Type(std::string_view keys) { telnet->WriteSysop(keys); }

  testing::AssertionResult CallerSees(std::string_view needle) {
    if (telnet->WaitFor(Stream::kSysop, needle)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "waiting for '" << needle << "' after:\n" << telnet->Unread(Stream::kSysop);
  }

  // Past the title screen to the menu prompt, and its colour for the answer.
  testing::AssertionResult ToMenu() {
    if (auto seen = CallerSees(" to continue <--"); !seen) return seen;
    Type("\r");
    if (auto seen = CallerSees("Enter Choice >>>"); !seen) return seen;
    const auto colour = telnet->ReadExactly(Stream::kSysop, kWhite.size());
    if (colour == std::string(kWhite)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "after the prompt: " << colour.value_or("(nothing)");
  }

  TempDir dir;
  Listener listener;
  std::unique_ptr<PtyProcess> telnet;
  std::unique_ptr<PtyProcess> door;
};

bool HaveTelnet() { return ::access(kTelnet, X_OK) == 0; }

TEST(TelnetE2e, KeysReachTheDoorOneByOneAndShowOnce) {
  if (!HaveTelnet()) GTEST_SKIP() << kTelnet << " is not installed (Debian package inetutils-telnet)";
  TelnetCall call;
  ASSERT_TRUE(call.ToMenu());

  struct Step {
    const char* what;
    std::string keys;
    std::string caller_sees;  // all the caller's screen gets: the door's echo alone
    std::string door_row;     // the prompt row on the sysop's screen, before any Enter
  };
  const std::vector<Step> steps = {
      {"a key", "q", "q", "Enter Choice >>>q"},
      {"another key", "x", "x", "Enter Choice >>>qx"},
      {"Backspace", "\b", "\b \b", "Enter Choice >>>q"},
      {"another key", "z", "z", "Enter Choice >>>qz"},
      {"Backspace as most terminals send it", "\x7f", "\b \b", "Enter Choice >>>q"},
      // An arrow key is no key: nothing is echoed, nothing is added to the answer.
      {"an arrow key", "\x1b[D", "", "Enter Choice >>>q"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    call.Type(step.keys);
    EXPECT_TRUE(call.door->WaitUntil([&] { return SysopRow(*call.door, 14) == step.door_row; }))
        << "the sysop's row: " << SysopRow(*call.door, 14);
    EXPECT_EQ(call.telnet->ReadExactly(Stream::kSysop, step.caller_sees.size()), step.caller_sees);
  }

  // The answer "q" quits; the next bytes are the door's line end, with no echo before them.
  call.Type("\r");
  const std::optional<std::string> farewell = call.telnet->ReadUntil(Stream::kSysop, "Now Returning to BBS\r\n");
  ASSERT_TRUE(farewell) << call.telnet->Unread(Stream::kSysop);
  EXPECT_TRUE(farewell->starts_with("\r\n\x1b[2J")) << *farewell;
  EXPECT_NE(farewell->find("Closing \x1b[1;33;40mThe Barterama Door\r\n"), std::string::npos) << *farewell;
  EXPECT_EQ(call.door->WaitExit(), ExitedWith(0));
  // The door's end is the end of the connection for the client.
  EXPECT_TRUE(call.CallerSees("Connection closed by foreign host."));
  EXPECT_TRUE(call.telnet->WaitExit().exited);
}

TEST(TelnetE2e, EveryScreenStartsAtTheTopOfTheCallersTerminal) {
  if (!HaveTelnet()) GTEST_SKIP() << kTelnet << " is not installed (Debian package inetutils-telnet)";
  TelnetCall call;
  ASSERT_TRUE(call.ToMenu());
  // The title left the cursor low on the screen; the menu's clear brings it home again.
  const CallerScreen screen(call.telnet->Output(Stream::kSysop));
  EXPECT_EQ(screen.RowOf("Enter Choice >>>"), 14);
  EXPECT_EQ(screen.RowOf("The Barterama Ver. 1.52"), 6);
  call.Type("Q\r");
  ASSERT_TRUE(call.CallerSees("Now Returning to BBS"));
  EXPECT_EQ(call.door->WaitExit(), ExitedWith(0));
}

TEST(TelnetE2e, EveryLineEndIsOneEnterInAPostedAd) {
  if (!HaveTelnet()) GTEST_SKIP() << kTelnet << " is not installed (Debian package inetutils-telnet)";
  TelnetCall call;
  ASSERT_TRUE(call.ToMenu());

  using namespace std::string_literals;
  // The client's own Enter (CR), then CR LF and CR NUL typed as such; in binary mode the
  // client sends each as typed.
  call.Type("A\r\n");
  ASSERT_TRUE(call.CallerSees("Category: "));
  call.Type("Bicyclx\be\r\0"s);
  ASSERT_TRUE(call.CallerSees("Bicyclx\b \be"));
  ASSERT_TRUE(call.CallerSees("----:---]"));
  call.Type("Red ten-speed\r\n");
  ASSERT_TRUE(call.CallerSees("Red ten-speed"));
  call.Type("Call after six\r\0"s);
  ASSERT_TRUE(call.CallerSees("Call after six"));
  call.Type("-DONE\r");
  ASSERT_TRUE(call.CallerSees("Is this what you want? (Y/n): "));
  call.Type("Y\r\n");
  ASSERT_TRUE(call.CallerSees("Enter Choice >>>"));
  call.Type("Q\r\0"s);
  ASSERT_TRUE(call.CallerSees("Now Returning to BBS"));
  ASSERT_EQ(call.door->WaitExit(), ExitedWith(0));

  const std::string ads = ReadFile(fs::path(call.dir.path()) / "brtr.dat");
  ASSERT_EQ(ads.size(), kRecordSize);
  EXPECT_EQ(ads.substr(0, 30), Pad("TESS TELNET", 30));
  EXPECT_EQ(ads.substr(40), Pad("Bicycle", 70) + Pad("Red ten-speed", 79) + Pad("Call after six", 79) +
                                std::string(3 * 79, ' '));
}

// A telnet client on a UTF-8 terminal: the boxes reach it as UTF-8, what it types is kept as
// code page 437, and 0xFF (the no-break space) goes out as UTF-8, with nothing for telnet to double.
TEST(TelnetE2e, AUtf8ClientReadsAndTypesUtf8) {
  if (!HaveTelnet()) GTEST_SKIP() << kTelnet << " is not installed (Debian package inetutils-telnet)";
  TelnetCall call({std::make_pair(std::string("BRTR_CHARSET"), std::string("utf-8"))});
  ASSERT_TRUE(call.ToMenu());
  EXPECT_NE(StripAnsi(call.telnet->Output(Stream::kSysop)).find("┌── The Barterama Ver. 1.52 ────┐"), std::string::npos);

  call.Type("A\r");
  ASSERT_TRUE(call.CallerSees("Category: "));
  call.Type("Näh-\u00a0maschine ½\r");
  ASSERT_TRUE(call.CallerSees("Näh-\u00a0maschine ½"));
  ASSERT_TRUE(call.CallerSees("----:---]"));
  call.Type("Fast neu ░▒▓\r-DONE\r");
  ASSERT_TRUE(call.CallerSees("Is this what you want? (Y/n): "));
  call.Type("Y\r");
  ASSERT_TRUE(call.CallerSees("Enter Choice >>>"));
  call.Type("Q\r");
  ASSERT_TRUE(call.CallerSees("Now Returning to BBS"));
  ASSERT_EQ(call.door->WaitExit(), ExitedWith(0));

  const std::string ads = ReadFile(fs::path(call.dir.path()) / "brtr.dat");
  ASSERT_EQ(ads.size(), kRecordSize);
  EXPECT_EQ(ads.substr(40, 70 + 79), Pad("N\x84h-\xffmaschine \xab", 70) + Pad("Fast neu \xb0\xb1\xb2", 79));
}

}  // namespace
}  // namespace brtr::test
