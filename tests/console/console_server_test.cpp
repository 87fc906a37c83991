// Tests of the visit's end of the console socket: attaching, drawing, keys, hanging up.
#include "console/console_server.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/visit.h"

namespace brtr {
namespace {

// A visit's end of the console in a directory of its own, turned by the test with the time it
// chooses: what one wait of the door does, without waiting.
struct Server {
  test::TempDir dir;
  KeyQueue keys;
  ConsoleServer server{dir.path(), keys, nullptr};

  void Turn(long long now_ms) {
    std::vector<pollfd> fds;
    server.Watch(fds);
    ASSERT_GE(::poll(fds.data(), fds.size(), 0), 0);
    server.Take(fds.data(), now_ms);
    if (const std::optional<long long> due = server.Deadline(); due && *due <= now_ms) server.Expire(now_ms);
  }
  // A connection to the socket, sending `hello` (nothing, for a silent one).
  int Connect(const std::string& hello = "") const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, server.Path().c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    if (!hello.empty()) {
      EXPECT_EQ(::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hello.size()));
    }
    return fd;
  }
};

// Whether the visit has hung up on the connection (its end reads end of file).
bool HungUp(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) != 1) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// What the visit has sent on the connection so far, as frames.
std::vector<std::pair<char, std::string>> FramesOn(int fd) {
  console::FrameReader reader;
  char chunk[4096];
  for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0;) {
    reader.Feed(std::string_view(chunk, static_cast<std::size_t>(n)));
  }
  std::vector<std::pair<char, std::string>> frames;
  while (auto frame = reader.Next()) frames.push_back(*frame);
  return frames;
}

TEST(ConsoleServer, SilentConnectionsNeitherHoldUpTheNextOneNorStayPastTheLimit) {
  Server s;
  ASSERT_TRUE(s.server.Listening()) << s.server.Problem();
  EXPECT_EQ(s.server.Deadline(), std::nullopt) << "nothing to wake for while no one connects";
  std::vector<int> silent;
  for (int i = 0; i < 6; ++i) silent.push_back(s.Connect());
  s.Turn(1000);
  EXPECT_EQ(s.server.Deadline(), 3000);

  // --list and --attach are served at once, the silent ones still waiting.
  const int list = s.Connect(console::Frame(console::frame::kInfo, ""));
  s.Turn(1500);
  const auto listed = FramesOn(list);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].first, console::frame::kStatus);
  EXPECT_TRUE(listed[0].second.starts_with(std::to_string(::getpid()) + "\t")) << listed[0].second;
  EXPECT_TRUE(HungUp(list));
  const int attach = s.Connect(console::Frame(console::frame::kAttach, "25 80"));
  s.Turn(1600);
  EXPECT_TRUE(s.server.Attached());

  // Two seconds after each came, not before.
  s.Turn(2999);
  for (const int fd : silent) EXPECT_FALSE(HungUp(fd));
  // A connection that has begun a frame but not finished it is silent too.
  const int partial = s.Connect(console::Frame(console::frame::kInfo, "").substr(0, 3));
  s.Turn(3000);
  for (const int fd : silent) EXPECT_TRUE(HungUp(fd));
  EXPECT_FALSE(HungUp(partial));
  EXPECT_EQ(s.server.Deadline(), 5000);
  s.Turn(5000);
  EXPECT_TRUE(HungUp(partial));
  EXPECT_EQ(s.server.Deadline(), std::nullopt) << "an attached console with no key pending wakes no one";
  EXPECT_TRUE(s.server.Attached());
  EXPECT_FALSE(HungUp(attach));
  for (const int fd : silent) ::close(fd);
  for (const int fd : {list, attach, partial}) ::close(fd);
}

TEST(ConsoleServer, AFloodOfSilentConnectionsStillLetsTheNewestBeServed) {
  Server s;
  std::vector<int> silent;
  for (int i = 0; i < 100; ++i) {
    silent.push_back(s.Connect());
    s.Turn(i);
  }
  const int list = s.Connect(console::Frame(console::frame::kInfo, ""));
  s.Turn(100);
  const auto listed = FramesOn(list);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].first, console::frame::kStatus);
  // The newest silent one still has its time; all are gone once it is up.
  EXPECT_FALSE(HungUp(silent.back()));
  s.Turn(99 + 2000);
  for (const int fd : silent) EXPECT_TRUE(HungUp(fd));
  EXPECT_EQ(s.server.Deadline(), std::nullopt);
  for (const int fd : silent) ::close(fd);
  ::close(list);
}

// The wait asks whether the sysop's last keys came from the console, so that the echo is
// drawn there first: told once per batch of keys, and not for a frame that carries none.
TEST(ConsoleServer, TellsOnceThatKeysCameFromTheConsole) {
  Server s;
  const int attach = s.Connect(console::Frame(console::frame::kAttach, "25 80"));
  s.Turn(0);
  ASSERT_TRUE(s.server.Attached());
  EXPECT_FALSE(s.server.TookKeys());
  const std::string window = console::Frame(console::frame::kWindow, "30 100");
  ASSERT_EQ(::send(attach, window.data(), window.size(), MSG_NOSIGNAL), static_cast<ssize_t>(window.size()));
  s.Turn(10);
  EXPECT_FALSE(s.server.TookKeys()) << "a new window size is no key";
  const std::string keys = console::Frame(console::frame::kKeys, "ab");
  ASSERT_EQ(::send(attach, keys.data(), keys.size(), MSG_NOSIGNAL), static_cast<ssize_t>(keys.size()));
  s.Turn(20);
  EXPECT_TRUE(s.server.TookKeys());
  EXPECT_FALSE(s.server.TookKeys());
  EXPECT_FALSE(s.keys.Empty());
  ::close(attach);
}

// Sends `frame` with `passed` along, as `barterama --attach` sends its terminal.
void SendWithDescriptor(int fd, const std::string& frame, int passed) {
  iovec data{const_cast<char*>(frame.data()), frame.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &passed, sizeof passed);
  ASSERT_EQ(::sendmsg(fd, &message, MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
}

std::string ReadAvailable(int fd) {
  std::string bytes;
  char chunk[4096];
  for (pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, 50) == 1;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return bytes;
}

// A console that sends its terminal along is read and drawn on straight: its keys come off
// the terminal, the drawing goes onto it (no frame on the socket), and Ctrl+] typed there
// detaches it with the words the console shows.
TEST(ConsoleServer, AConsolesOwnTerminalIsReadAndDrawnOnStraight) {
  Server s;
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios raw{};
  ASSERT_EQ(::tcgetattr(slave, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
  const int attach = s.Connect();
  SendWithDescriptor(attach, console::Frame(console::frame::kAttach, "25 80"), slave);
  ::close(slave);
  s.Turn(0);
  ASSERT_TRUE(s.server.Attached());

  Screen screen;
  screen.Write("HELLO CONSOLE");
  s.server.Show(screen);
  EXPECT_NE(ReadAvailable(master).find("HELLO CONSOLE"), std::string::npos);
  EXPECT_TRUE(FramesOn(attach).empty()) << "the drawing went onto the terminal, not the socket";

  ASSERT_EQ(::write(master, "q", 1), 1);
  ReadAvailable(attach);  // the key takes a moment to cross the pty
  s.Turn(10);
  EXPECT_TRUE(s.server.TookKeys());
  const std::optional<PcKey> key = s.keys.Pop();
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->ch, 'q');

  ASSERT_EQ(::write(master, "w\x1d", 2), 2);
  ReadAvailable(attach);
  s.Turn(20);
  EXPECT_FALSE(s.server.Attached());
  ASSERT_TRUE(s.keys.Pop().has_value()) << "what came before Ctrl+] is typed";
  const auto frames = FramesOn(attach);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], std::make_pair(console::frame::kGoodbye, std::string("Detached; the visit goes on.")));
  ::close(attach);
  ::close(master);
}

// Anything but a terminal sent along is not drawn on: that console is served by frames.
TEST(ConsoleServer, ADescriptorThatIsNoTerminalIsClosedAndTheConsoleGetsFrames) {
  Server s;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int attach = s.Connect();
  SendWithDescriptor(attach, console::Frame(console::frame::kAttach, "25 80"), pipe_fds[1]);
  ::close(pipe_fds[1]);
  s.Turn(0);
  ASSERT_TRUE(s.server.Attached());
  char byte;
  EXPECT_EQ(::read(pipe_fds[0], &byte, 1), 0) << "the visit keeps no copy of the pipe";
  Screen screen;
  screen.Write("FRAMED");
  s.server.Show(screen);
  const auto frames = FramesOn(attach);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].first, console::frame::kDraw);
  ::close(pipe_fds[0]);
  ::close(attach);
}

}  // namespace
}  // namespace brtr
