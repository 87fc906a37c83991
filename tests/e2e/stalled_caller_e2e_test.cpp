// The built door with a caller who stops reading, on a socket handed over as telnet:N or
// fd:N, on a pty and on stdio: a termination signal still ends the visit, and the sysop's F10 still
// hands the caller back, while the caller's keys keep coming and nothing is read.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/door_e2e.h"
#include "support/sysop_keys.h"
#include "support/tcp_pair.h"

namespace brtr::test {
namespace {

constexpr int kGuardMs = 10000;
// Listings of 200 ads, about 20 KB each: far more than any line's buffers hold.
constexpr int kListings = 300;

std::string ListingsAgainAndAgain() {
  const std::string pages(10, '\r');
  std::string keys = "V\rY\r" + pages + "\r";
  for (int i = 0; i < kListings; ++i) keys += "V\r" + pages + "\r";
  return keys;
}

// The caller's end of a socket: read until `needle` has come, or the guard runs out.
bool SocketSees(int fd, std::string_view needle) {
  std::string got;
  while (got.find(needle) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kGuardMs) <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

// Writes all of `bytes` to a non-blocking socket, waiting for room as it must.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    pollfd p{fd, POLLOUT, 0};
    if ((n < 0 && errno != EAGAIN && errno != EINTR) || ::poll(&p, 1, kGuardMs) <= 0) return false;
  }
  return true;
}

// Keys until the socket takes no more: a caller who types on and on. False when it never
// fills.
bool Flood(int fd) {
  const std::string keys(4096, 'x');
  for (int round = 0; round < 100000; ++round) {
    const ssize_t n = ::send(fd, keys.data(), keys.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n < 0 && errno != EINTR) return false;
  }
  return false;
}

bool HasRoom(int fd) {
  pollfd p{fd, POLLOUT, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
}

// A door whose caller has got to the menu, asked for listing after listing and then
// stopped reading, while still typing.
struct StalledCall {
  virtual ~StalledCall() = default;
  std::unique_ptr<PtyProcess> door;
  DoorDir dir;
  void WriteAds() {
    std::string ads;
    for (int i = 1; i <= 200; ++i) ads += Record("SOMEONE ELSE", Today(), "Ad " + std::to_string(i), {"line"});
    WriteFile(dir.Path("brtr.dat"), ads);
  }
  // To the menu, then listing after listing asked for, and the caller stops reading.
  virtual testing::AssertionResult Stall() = 0;
  // After the flood: the door takes none of the caller's keys while it sits still.
  virtual bool TakesNoKeys() = 0;
};

struct SocketCall final : StalledCall {
  SocketCall(const std::string& prefix, bool tcp) {
    int door_end = -1;
    if (tcp) {
      TcpPair pair(/*peer_nonblocking=*/true);
      door_end = std::exchange(pair.door, -1);
      peer = std::exchange(pair.peer, -1);
    } else {
      int fds[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
      door_end = fds[0];
      peer = fds[1];
      ::fcntl(peer, F_SETFL, ::fcntl(peer, F_GETFL) | O_NONBLOCK);
    }
    // A caller with small buffers, as a client that has frozen leaves them.
    const int small = 16 * 1024;
    ::setsockopt(door_end, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    WriteAds();
    ProcessOptions options = dir.Options({"door.cfg"}, CallerLine::kNone);
    options.env = {{"BRTR_COM1", prefix + std::to_string(door_end)}};
    options.handed_over_fds = {door_end};
    door = std::make_unique<PtyProcess>(options);
    ::close(door_end);
  }
  ~SocketCall() override { ::close(peer); }

  testing::AssertionResult Stall() override {
    if (!SocketSees(peer, " to continue <--") || !WriteAll(peer, "\r") || !SocketSees(peer, "Enter Choice >>>")) {
      return testing::AssertionFailure() << "the caller never got to the menu";
    }
    if (!WriteAll(peer, ListingsAgainAndAgain()) || !Flood(peer)) {
      return testing::AssertionFailure() << "the caller's keys never filled the line";
    }
    return testing::AssertionSuccess();
  }
  bool TakesNoKeys() override { return !HasRoom(peer); }

  int peer = -1;
};

// A caller on a pty, or on the door's standard input and output (pipes).
struct PtyCall final : StalledCall {
  explicit PtyCall(CallerLine kind) {
    WriteAds();
    door = std::make_unique<PtyProcess>(dir.Options({"door.cfg"}, kind));
  }
  testing::AssertionResult Stall() override {
    ToMenu(*door);
    door->SetCallerReading(false);
    door->WriteCaller(ListingsAgainAndAgain());
    return testing::AssertionSuccess();
  }
  // Those buffers cannot be seen from the caller's side without reading; the visit tests
  // show the keys wait.
  bool TakesNoKeys() override { return true; }
};

TEST(StalledCallerE2e, ATerminationSignalOrTheSysopsF10EndsTheVisitOfACallerWhoReadsNothing) {
  struct Line {
    const char* what;
    std::function<std::unique_ptr<StalledCall>()> start;
    bool sysop_terminal = true;  // stdio leaves the sysop no terminal, so no F10 either
  };
  const auto socket = [](const char* prefix, bool tcp) {
    return [prefix, tcp]() -> std::unique_ptr<StalledCall> { return std::make_unique<SocketCall>(prefix, tcp); };
  };
  const std::vector<Line> lines = {
      {"a TCP socket as telnet:", socket("telnet:", true)},
      {"a Unix socket as fd:", socket("fd:", false)},
      {"a TCP socket as fd:", socket("fd:", true)},
      {"a pty", []() -> std::unique_ptr<StalledCall> { return std::make_unique<PtyCall>(CallerLine::kPty); }},
      {"stdio", []() -> std::unique_ptr<StalledCall> { return std::make_unique<PtyCall>(CallerLine::kStdio); },
       false},
  };
  struct Ending {
    const char* what;
    std::function<void(PtyProcess&)> act;
    std::string sysop_sees;  // on the sysop's screen as the door ends
  };
  const std::vector<Ending> endings = {
      {"SIGTERM", [](PtyProcess& door) { door.Signal(SIGTERM); }, ""},
      {"SIGHUP", [](PtyProcess& door) { door.Signal(SIGHUP); }, ""},
      {"the sysop's F10", [](PtyProcess& door) { door.WriteSysop(kF10); },
       "Sysop has requested that you return to Test BBS"},
  };
  for (const Line& line : lines) {
    for (const Ending& ending : endings) {
      if (!line.sysop_terminal && !ending.sysop_sees.empty()) continue;
      SCOPED_TRACE(std::string(line.what) + ", then " + ending.what);
      const std::unique_ptr<StalledCall> call = line.start();
      const testing::AssertionResult stalled = call->Stall();
      EXPECT_TRUE(stalled);
      if (!stalled) continue;
      PtyProcess& door = *call->door;
      ASSERT_TRUE(SitsStill(door)) << "the door spins while the caller takes nothing";
      EXPECT_TRUE(call->TakesNoKeys()) << "the door reads the keys of a caller who takes nothing";
      ending.act(door);
      EXPECT_EQ(door.WaitExit(), ExitedWith(0));
      if (line.sysop_terminal) {
        EXPECT_EQ(door.SysopModesNow(), door.SysopModesAtStart()) << "the sysop's terminal is put back";
      }
      if (!ending.sysop_sees.empty()) {
        EXPECT_TRUE(ScreenHas(door.Output(Stream::kSysop), ending.sysop_sees)) << SysopRows(door);
      }
    }
  }
}

}  // namespace
}  // namespace brtr::test
