// Tests of the caller's line on Linux: port names, termios, ptys, sockets, telnet, hang-ups.
#include "line/linux_serial.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/linux_platform.h"
#include "line/tty_speed.h"
#include "platform/failure.h"
#include "support/failure_of.h"
#include "support/tcp_pair.h"

namespace brtr {
namespace {

// Only a guard against a hung test; no test waits this long when it passes.
constexpr int kGuardMs = 5000;

using Kind = LineEndpoint::Kind;
using test::TcpPair;
using test::FailureOf;

// A pty pair: the test plays the modem (or BBS) on the master; the slave is the caller's line.
struct Pty {
  // openpty() opens both ends and writes the slave's device name into the buffer. The path is kept
  // so that a test can have the line open the same device a second time while this struct still
  // holds its own slave descriptor.
  Pty() {
    char name[256];
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    path = name;
  }
  // The checks matter because CloseMaster() may already have closed the master and left -1 behind.
  ~Pty() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  void CloseMaster() {
    ::close(master);
    // Without this the destructor would close the same number again, which by then may belong to
    // another descriptor of the test.
    master = -1;
  }
  int master = -1;
  // The test's own hold on the slave side. It keeps the terminal alive after the line has closed
  // its descriptor, so the settings left behind can still be read with tcgetattr() and the master
  // sees no hang-up.
  int slave = -1;
  std::string path;
};

// A connected socket pair: `door` goes to the line, the test talks on `peer`.
struct SocketPair {
  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair");
    door = fds[0];
    peer = fds[1];
  }
  // Just the peer is closed here. The door end belongs to the line once one has been opened on it;
  // a test in which the open is refused, or in which no line is made, has to close door itself.
  ~SocketPair() {
    if (peer >= 0) ::close(peer);
  }
  void ClosePeer() {
    ::close(peer);
    // Stops the destructor from closing the number a second time.
    peer = -1;
  }
  int door = -1;  // closed by the line
  int peer = -1;
};

// Stands in for the process environment, so a test sets variables without touching the real one.
// As with getenv(), a missing name gives nullptr while a variable set to an empty text gives a
// pointer to "", and the tests below rely on the two being told apart.
EnvLookup Env(std::map<std::string, std::string> vars) {
  // The map is shared by the copies of the returned function, so a pointer handed out by c_str()
  // stays valid as long as one copy lives, even after the copy that was asked is gone.
  auto shared = std::make_shared<const std::map<std::string, std::string>>(std::move(vars));
  return [shared](const char* name) -> const char* {
    const auto it = shared->find(name);
    return it == shared->end() ? nullptr : it->second.c_str();
  };
}

// The value goes into BRTR_COM1 and the port is COM1, so the value alone picks the kind of line: a
// device path, "stdio", "fd:N" or "telnet:N". The ports object is destroyed on return, so the line
// has to work without it.
std::unique_ptr<SerialLine> OpenLine(const std::string& value, const std::string& speed = "19200",
                                     const std::string& format = ",N,8,1,CS,DS,CD") {
  LinuxSerialPorts ports(Env({{"BRTR_COM1", value}}));
  return ports.Open({"COM1", speed, format});
}

// Builds a port value such as "fd:7" from the prefix "fd:" and descriptor 7.
std::string FdValue(const char* prefix, int fd) { return prefix + std::to_string(fd); }

// Repeats write() until everything is gone, since one call may take just a part. Empty data
// succeeds without a write, which the hang-up test uses for a caller who sends no last bytes.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Up to `size` bytes from a descriptor, as they arrive.
std::string ReadFd(int fd, std::size_t size) {
  // The result is shorter than asked when the other end closes, a read fails or nothing comes for
  // kGuardMs. The guard runs anew for each poll(), so it limits a silence and not the whole read.
  std::string out;
  while (out.size() < size) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kGuardMs) <= 0) break;
    char chunk[4096];
    // Asking for no more than is still missing leaves later bytes in the descriptor for the next
    // check.
    const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, size - out.size()));
    if (n <= 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return out;
}

// A wait on the line, as the door's waits do it: poll() on its PollFd(), and the line told
// what it saw. False when the guard ran out.
bool Wait(SerialLine& line, int timeout_ms = kGuardMs) {
  pollfd p{line.PollFd(), POLLIN, 0};
  const int ready = ::poll(&p, 1, timeout_ms);
  // The line hears of the wait even when it found nothing. It then gets 0, because revents says
  // nothing useful after a poll() that failed.
  line.Polled(ready > 0 ? p.revents : 0);
  return ready > 0;
}

// Up to `size` bytes from the line, waiting as the door's waits do.
std::string ReadLine(SerialLine& line, std::size_t size) {
  std::string out;
  while (out.size() < size) {
    // The line's own buffer is emptied before waiting. Polled() may have taken a whole burst out
    // of the descriptor, and poll() would then wait for bytes that are already here.
    if (line.HasInput()) {
      out.push_back(static_cast<char>(line.ReadByte()));
      continue;
    }
    if (!Wait(line)) break;
  }
  return out;
}

// What the line holds now, after a wait that returns at once; bytes written to a socket pair
// are there at once.
std::string Drain(SerialLine& line) {
  std::string out;
  // The result of the wait is ignored on purpose: with a timeout of 0, nothing new is a normal
  // outcome, and bytes taken in earlier must still be handed out by the loop.
  Wait(line, 0);
  while (line.HasInput()) out.push_back(static_cast<char>(line.ReadByte()));
  return out;
}

// How many of this process's descriptors are open on `path`.
int OpenDescriptorsOn(const std::string& path) {
  // Walks /proc/self/fd, where every open descriptor is a symbolic link to what it is open on.
  // Duplicates count separately, so a Pty's slave plus a line opened on its path gives 2. A
  // directory that cannot be opened gives -1, which matches no expected count.
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (const dirent* entry = ::readdir(dir)) {
    char target[256];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    // readlink() writes no terminating NUL, so the string is built from the returned length. The
    // entries "." and ".." are no links, give -1 and are skipped.
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) ++count;
  }
  ::closedir(dir);
  return count;
}

// A line discipline as a shell leaves it: cooked, echoing, handshaking, hanging up on close.
termios CookedTermios(int fd) {
  // Starts from the terminal's current settings and returns a changed copy; nothing takes effect
  // until the caller passes it to tcsetattr(). The flags are set to the opposite of what an open
  // line should have, so a later check cannot pass just because the pty began that way.
  termios t{};
  ::tcgetattr(fd, &t);
  t.c_iflag |= ICRNL | IXON | IXOFF;
  t.c_oflag |= OPOST | ONLCR;
  t.c_lflag |= ICANON | ECHO | ISIG;
  t.c_cflag |= HUPCL | CRTSCTS | CSTOPB;
  // With CLOCAL off the terminal heeds the modem's carrier signal, so a test can see that the line
  // turns it on.
  t.c_cflag &= ~CLOCAL;
  ::cfsetispeed(&t, B9600);
  ::cfsetospeed(&t, B9600);
  return t;
}

std::string AllByteValues(std::size_t size) {
  // A pattern in which lost, repeated or swapped bytes show up. Since 7 is odd, any full block of
  // 256 starting at a multiple of 256 holds every byte value, and i / 256 shifts each block by
  // one: index 1 gives 7, index 256 gives 1792 + 1, which is 1 modulo 256, and index 257 gives 8.
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) % 256);
  return bytes;
}

// Without a variable, COMn is the device /dev/ttyS(n-1), so COM10 is ttyS9, and the letters may be
// in either case. A variable counts for its own port alone: BRTR_COM1 leaves COM3 on /dev/ttyS2.
TEST(ResolvePortTest, MapsPortNamesToEndpoints) {
  struct Case {
    std::string port;
    std::map<std::string, std::string> env;
    LineEndpoint expected;
  };
  const std::vector<Case> cases = {
      {"COM1", {}, {Kind::kDevice, "/dev/ttyS0", -1}},
      {"com2", {}, {Kind::kDevice, "/dev/ttyS1", -1}},
      {"Com10", {}, {Kind::kDevice, "/dev/ttyS9", -1}},
      {"COM3", {{"BRTR_COM1", "stdio"}}, {Kind::kDevice, "/dev/ttyS2", -1}},
      {"COM1", {{"BRTR_COM1", "/dev/ttyUSB0"}}, {Kind::kDevice, "/dev/ttyUSB0", -1}},
      {"COM2", {{"BRTR_COM2", "stdio"}}, {Kind::kStdio, "", -1}},
      {"COM1", {{"BRTR_COM1", "fd:0"}}, {Kind::kDescriptor, "", 0}},
      {"COM4", {{"BRTR_COM4", "fd:17"}}, {Kind::kDescriptor, "", 17}},
      {"COM1", {{"BRTR_COM1", "telnet:5"}}, {Kind::kTelnet, "", 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port + " with " + (c.env.empty() ? "no variable" : c.env.begin()->second));
    EXPECT_EQ(ResolvePort(c.port, Env(c.env)), c.expected);
  }
}

// Covers names that are not COM followed by a whole number from 1, and descriptor values with
// signs, blanks, trailing letters or no digits. COM99999999999 does not fit a 32-bit integer and
// must be refused rather than wrap to some other port.
TEST(ResolvePortTest, RejectsBadNamesAndValues) {
  struct Case {
    std::string port;
    std::optional<std::string> value;  // BRTR_COM1
  };
  const std::vector<Case> cases = {
      {"LPT1", {}},  {"COM0", {}},        {"COMX", {}},          {"", {}},
      {"COM", {}},   {"COM-1", {}},       {"COM+1", {}},         {"COM1x", {}},
      {"COM 1", {}}, {"COM99999999999", {}}, {"XCOM1", {}},
      {"COM1", "fd:"},  {"COM1", "fd:x"},  {"COM1", "fd:-1"},     {"COM1", "fd:3x"},
      {"COM1", "fd: 3"}, {"COM1", "telnet:"}, {"COM1", "telnet:-1"}, {"COM1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("port '" + c.port + "' value '" + c.value.value_or("(unset)") + "'");
    std::map<std::string, std::string> env;
    // An absent value leaves the variable unset, while an empty one sets it to "". The last case
    // depends on this: a variable that is set but empty is an error and does not fall back to the
    // device.
    if (c.value) env["BRTR_COM1"] = *c.value;
    EXPECT_EQ(FailureOf([&] { ResolvePort(c.port, Env(env)); }), failure::kBadFileName);
  }
}

// The handle stays text, because turning it into a number, and refusing what is none, is part of
// what ResolveLine() is tested for.
HandedOverLine Handed(HandedOverLine::Kind kind, const std::string& handle) { return {kind, handle}; }

// The order of choice is the node's own BRTR_COMn, then the handed-over line, then the default
// device. A handle is not even judged when the variable is set: "x" does no harm in the case where
// BRTR_COM3 is "fd:9". A variable of another node changes nothing.
TEST(ResolveLineTest, AHandedOverLineIsUsedUnlessTheSysopSetsTheNodesPort) {
  using HK = HandedOverLine::Kind;
  struct Case {
    const char* what;
    LineSettings settings;
    std::map<std::string, std::string> env;
    LineEndpoint expected;
  };
  const std::vector<Case> cases = {
      {"telnet", {"COM3", "38400", "", Handed(HK::kTelnet, "5")}, {}, {Kind::kTelnet, "", 5}},
      {"serial, blanks around", {"COM3", "38400", "", Handed(HK::kSerial, " 7 ")}, {}, {Kind::kTerminal, "", 7}},
      {"no port", {"", "38400", "", Handed(HK::kTelnet, "0")}, {}, {Kind::kTelnet, "", 0}},
      {"another node's setting", {"COM3", "38400", "", Handed(HK::kTelnet, "5")}, {{"BRTR_COM1", "stdio"}},
       {Kind::kTelnet, "", 5}},
      {"the node's setting wins", {"COM3", "38400", "", Handed(HK::kTelnet, "5")}, {{"BRTR_COM3", "stdio"}},
       {Kind::kStdio, "", -1}},
      {"the node's setting wins over a bad handle", {"COM3", "38400", "", Handed(HK::kSerial, "x")},
       {{"BRTR_COM3", "fd:9"}}, {Kind::kDescriptor, "", 9}},
      {"nothing handed over", {"COM3", "38400", ""}, {}, {Kind::kDevice, "/dev/ttyS2", -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ResolveLine(c.settings, Env(c.env)), c.expected);
  }
  // Blanks around a handle are allowed, as " 7 " above shows, but it must hold one whole number
  // without a sign: "5 6", "+5" and a value too big for a descriptor are refused, and so is a
  // handle of nothing but blanks.
  for (const std::string handle : {"", " ", "x", "-1", "+5", "5x", "1.5", "5 6", "99999999999"}) {
    SCOPED_TRACE("handle '" + handle + "'");
    const LineSettings settings{"COM3", "38400", "", Handed(HK::kTelnet, handle)};
    EXPECT_EQ(FailureOf([&] { ResolveLine(settings, Env({})); }), failure::kBadFileName);
  }
}

TEST(LinuxSerialPortsTest, AHandedOverSerialLineMustBeAnOpenTerminal) {
  int closed = ::dup(0);
  ASSERT_GE(closed, 0);
  ::close(closed);
  SocketPair sockets;
  LinuxSerialPorts ports(Env({}));
  for (const int fd : {closed, sockets.door}) {
    SCOPED_TRACE(fd);
    const LineSettings settings{"COM1", "2400", ",N,8,1", Handed(HandedOverLine::Kind::kSerial, std::to_string(fd))};
    EXPECT_EQ(FailureOf([&] { ports.Open(settings); }), failure::kBadFileName);
  }
  EXPECT_NE(::fcntl(sockets.door, F_GETFD), -1) << "a descriptor the door refused stays open";
  // The line sets FD_CLOEXEC on descriptors it accepts, so a flag still at 0 shows that the
  // refusal came before any change. The descriptor stays the test's to close.
  EXPECT_EQ(::fcntl(sockets.door, F_GETFD) & FD_CLOEXEC, 0) << "and as it was";
  ::close(sockets.door);
}

TEST(LinuxSerialLineTest, AHandedOverSerialLineRunsAtTheSpeedAndGetsItsSettingsBackAtClose) {
  Pty pty;
  const termios cooked = CookedTermios(pty.slave);
  ASSERT_EQ(::tcsetattr(pty.slave, TCSANOW, &cooked), 0);
  // The line closes the descriptor it is given, so it gets a duplicate. Both refer to the same
  // terminal, which lets the test watch through pty.slave what the line sets and what it restores.
  const int handed_over = ::dup(pty.slave);
  ASSERT_GE(handed_over, 0);
  LinuxSerialPorts ports(Env({}));
  auto line =
      ports.Open({"COM2", "28800", ",N,8,1", Handed(HandedOverLine::Kind::kSerial, std::to_string(handed_over))});
  EXPECT_EQ(line->PollFd(), handed_over);
  // 28800 has no B constant in termios, so the rate is read as a number with TtySpeed() and not
  // with cfgetospeed().
  EXPECT_EQ(TtySpeed(pty.slave), 28800u);
  termios t{};
  ASSERT_EQ(::tcgetattr(pty.slave, &t), 0);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_cflag & HUPCL, 0u);
  line->Send("hello");
  EXPECT_EQ(ReadFd(pty.master, 5), "hello") << "no telnet on a serial line";

  // Destroying the line has to put the settings back just as Close() does; the checks that follow
  // compare them with what was set before the line was handed over.
  line.reset();
  ASSERT_EQ(::tcgetattr(pty.slave, &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), ::cfgetospeed(&cooked));
  EXPECT_EQ(t.c_lflag, cooked.c_lflag);
  EXPECT_EQ(t.c_cflag, cooked.c_cflag);
  EXPECT_EQ(t.c_iflag, cooked.c_iflag);
  ASSERT_TRUE(WriteAll(pty.slave, "still here"));
  EXPECT_EQ(ReadFd(pty.master, 10), "still here") << "the BBS keeps its line";
}

// A descriptor open now but not among those open as the door started is not the BBS's: it may
// be one the door opened itself (its signal pipe) under a number the BBS named.
TEST(LinuxSerialPortsTest, ADescriptorThatWasNotOpenAtTheStartIsRefused) {
  // Taken before the socket pair exists, so its descriptors are missing from the list. The binary
  // searches below need the list in ascending order, which is thus part of what OpenDescriptors()
  // has to deliver.
  const std::vector<int> at_start = OpenDescriptors();
  SocketPair sockets;
  ASSERT_FALSE(std::binary_search(at_start.begin(), at_start.end(), sockets.door));
  const std::vector<int> now = OpenDescriptors();
  EXPECT_TRUE(std::binary_search(now.begin(), now.end(), sockets.door));
  EXPECT_TRUE(std::binary_search(now.begin(), now.end(), 0));
  for (const char* kind : {"fd:", "telnet:"}) {
    SCOPED_TRACE(kind);
    // The second argument is the list of descriptors that may be used. The socket is open and
    // valid at this point, so the list is the one reason for the refusal.
    LinuxSerialPorts refusing(Env({{"BRTR_COM1", FdValue(kind, sockets.door)}}), at_start);
    EXPECT_EQ(FailureOf([&] { refusing.Open({"COM1", "2400", ",N,8,1"}); }), failure::kBadFileName);
  }
  // Nothing was sent on the refused descriptor.
  char byte;
  // A result of -1 says two things: no telnet request was sent before the refusal, and the door
  // end is still open, since a closed one would give 0.
  EXPECT_EQ(::recv(sockets.peer, &byte, 1, MSG_DONTWAIT), -1);
  // One that was open then is taken.
  LinuxSerialPorts taking(Env({{"BRTR_COM1", FdValue("fd:", sockets.door)}}), now);
  // The line returned here is a temporary that dies with the statement and closes the door end, so
  // the test must not close it again.
  EXPECT_NE(taking.Open({"COM1", "2400", ",N,8,1"}), nullptr);
}

TEST(LinuxSerialPortsTest, OpenFailsForMissingDevicesAndClosedDescriptors) {
  // Duplicating and closing at once gives a well-formed number with no open descriptor behind it,
  // so the cases below fail because it is closed and not because of its text.
  int closed = ::dup(0);
  ASSERT_GE(closed, 0);
  ::close(closed);
  struct Case {
    std::string value;
    int expected;
  };
  // The two kinds of failure are kept apart: a device path that does not exist is a missing file,
  // while a descriptor number that is not open is a bad name.
  const std::vector<Case> cases = {
      {"/nonexistent/ttyS1", failure::kFileNotFound},
      {"/dev/brtr-no-such-modem", failure::kFileNotFound},
      {FdValue("fd:", closed), failure::kBadFileName},
      {FdValue("telnet:", closed), failure::kBadFileName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(FailureOf([&] { OpenLine(c.value); }), c.expected);
  }
  LinuxSerialPorts ports(Env({}));
  EXPECT_EQ(FailureOf([&] { ports.Open({"LPT1", "2400", ",N,8,1"}); }), failure::kBadFileName);
}

// A line the BBS names by a path is a device: a regular file named by mistake would be read as
// the caller's keys and written over with the screens, a FIFO would give the door its own
// output back as keys. Either is refused and left as it was.
TEST(LinuxSerialPortsTest, ANamedLineThatIsNoDeviceIsABadFileNameAndStaysAsItWas) {
  // mkdtemp() overwrites the six X characters in place, so this has to be a writable array and not
  // a pointer to a literal.
  char dir[] = "/tmp/brtr-line-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/node1.log";
  const std::string fifo = std::string(dir) + "/line.fifo";
  {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteAll(fd, "the BBS's own log\n"));
    ::close(fd);
  }
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {file, fifo}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(FailureOf([&] { OpenLine(path); }), failure::kBadFileName);
  }
  char kept[64] = {};
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The read happens while the constructor's arguments are worked out, so the buffer is filled
  // before the string copies it.
  EXPECT_EQ(std::string(kept, static_cast<std::size_t>(::read(fd, kept, sizeof kept))), "the BBS's own log\n");
  ::close(fd);
  ::unlink(file.c_str());
  ::unlink(fifo.c_str());
  ::rmdir(dir);
}

// Works on a termios structure in memory and never applies it to the pty, because a pty would not
// keep the 7-bit and parity settings that are checked here.
TEST(SetLineTermiosTest, SetsRawLineWithSpeedAndFormat) {
  Pty pty;
  struct Case {
    std::string speed;
    std::string format;
    speed_t code;
    tcflag_t size;
    bool parity;
  };
  // Seven bits with even parity comes from ",E,7,1" alone, in either case and with or without the
  // handshake words after it. Other formats, among them ",E,8,1", ",O,7,1" and an empty one, give
  // eight bits without parity. Blanks around the speed are ignored.
  const std::vector<Case> cases = {
      {"2400", ",E,7,1,CS,DS,CD", B2400, CS7, true},
      {"2400 ", ",E,7,1,CS,DS,CD", B2400, CS7, true},
      {" 38400", ",N,8,1", B38400, CS8, false},
      {"300", ",e,7,1", B300, CS7, true},
      {"19200", ",N,8,1,CS,DS,CD", B19200, CS8, false},
      {"9600", ",E,8,1", B9600, CS8, false},
      {"115200", "", B115200, CS8, false},
      {"50", ",O,7,1", B50, CS8, false},
      {"4000000", ",N,8,1", B4000000, CS8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed + c.format);
    termios t = CookedTermios(pty.slave);
    // Odd parity is switched on beforehand so that the check below proves it gets cleared; left
    // on, it would turn the even parity of a 7-bit line into odd.
    t.c_cflag |= PARODD;
    EXPECT_TRUE(SetLineTermios(t, {"COM1", c.speed, c.format}));
    EXPECT_EQ(::cfgetispeed(&t), c.code);
    EXPECT_EQ(::cfgetospeed(&t), c.code);
    EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parity);
    EXPECT_EQ(t.c_cflag & (PARODD | CSTOPB | CRTSCTS | HUPCL), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  }
}

// False is not an error here: it says that termios has no code for the rate and the speed was left
// alone, so it has to be set some other way, as SetTtySpeed() can. The rest of the raw setup must
// be done all the same.
TEST(SetLineTermiosTest, RateWithoutATermiosCodeKeepsTheSpeedButMakesTheLineRaw) {
  Pty pty;
  for (const std::string speed : {"28800", "14400 ", "33600", "12345", "4000001"}) {
    SCOPED_TRACE("speed '" + speed + "'");
    termios t = CookedTermios(pty.slave);
    EXPECT_FALSE(SetLineTermios(t, {"COM1", speed, ",E,7,1"}));
    EXPECT_EQ(::cfgetispeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600));
    // Comparing the whole mask checks set and cleared bits at once: seven bits and parity on,
    // hang-up on close and hardware handshake off.
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | HUPCL | CRTSCTS), static_cast<tcflag_t>(CS7 | PARENB));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  }
}

// The speed text is judged before the structure is touched, so a caller that catches the failure
// still holds the settings it passed in.
TEST(SetLineTermiosTest, SpeedTextThatIsNoNumberFailsBeforeAnythingChanges) {
  Pty pty;
  for (const std::string speed : {"abc", "", "0"}) {
    SCOPED_TRACE("speed '" + speed + "'");
    const termios cooked = CookedTermios(pty.slave);
    termios t = cooked;
    EXPECT_EQ(FailureOf([&] { SetLineTermios(t, {"COM1", speed, ",N,8,1"}); }), failure::kBadFileName);
    EXPECT_EQ(t.c_lflag, cooked.c_lflag);
    EXPECT_EQ(t.c_cflag, cooked.c_cflag);
  }
}

TEST(LineSpeedTest, ReadsPositiveWholeNumbersWithBlanksAround) {
  struct Case {
    std::string text;
    unsigned long long bps;
  };
  // Leading zeros do not make the number octal. 4294967296 is one more than 32 bits can hold and
  // must stay exact, so that setting it can be refused later instead of being cut to 0. A number
  // too long even for 64 bits gives the largest value and does not wrap.
  const std::vector<Case> cases = {
      {"28800", 28800},        {"28800 ", 28800},   {"  14400  ", 14400}, {"0033600", 33600},
      {"1", 1},                {"4000001", 4000001}, {"4294967296", 4294967296ULL},
      {"99999999999999999999999", std::numeric_limits<unsigned long long>::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("speed '" + c.text + "'");
    EXPECT_EQ(LineSpeed(c.text), c.bps);
  }
}

TEST(LineSpeedTest, RejectsTextsThatNameNoRate) {
  // "24OO" ends in two letters O, not zeros. Signs, fractions, exponents, units and blanks between
  // digits are refused, so no text is read as the number it merely begins with.
  for (const std::string text : {"abc", "", "   ", "0", "000", "-2400", "+2400", "24OO", "9600.0", "1e4",
                                 "24 00", "2400bps", "x2400"}) {
    SCOPED_TRACE("speed '" + text + "'");
    EXPECT_EQ(FailureOf([&] { LineSpeed(text); }), failure::kBadFileName);
  }
}

TEST(TtySpeedTest, SetsAndReadsAnyRateOnATtyAndNothingElse) {
  Pty pty;
  // The order matters: the list ends with 1, and the next loop expects the terminal to be still at
  // that rate after each refused one.
  for (const unsigned long long bps : {28800ULL, 14400ULL, 33600ULL, 2400ULL, 1ULL}) {
    SCOPED_TRACE(bps);
    ASSERT_TRUE(SetTtySpeed(pty.slave, bps));
    EXPECT_EQ(TtySpeed(pty.slave), bps);
  }
  // Rates no device has keep the line as it is.
  for (const unsigned long long bps : {0ULL, 4294967296ULL}) {
    SCOPED_TRACE(bps);
    EXPECT_FALSE(SetTtySpeed(pty.slave, bps));
    EXPECT_EQ(TtySpeed(pty.slave), 1u);
  }
  SocketPair sockets;
  // A socket is no terminal, so setting a rate reports false and reading one gives no value;
  // neither throws.
  EXPECT_FALSE(SetTtySpeed(sockets.peer, 28800));
  EXPECT_EQ(TtySpeed(sockets.peer), std::nullopt);
  ::close(sockets.door);
}

TEST(LinuxSerialLineTest, PtyDeviceIsOpenedRawAtTheRequestedSpeed) {
  struct Case {
    std::string speed;
    std::string format;
    speed_t code;
  };
  // A pty keeps the speed but always reports CS8 without parity, so the data format is
  // covered by SetLineTermios alone.
  const std::vector<Case> cases = {
      {"2400", ",E,7,1,CS,DS,CD", B2400},
      {"19200", ",N,8,1", B19200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed + c.format);
    Pty pty;
    const termios cooked = CookedTermios(pty.slave);
    // Applying the cooked settings first means that each flag checked below had to be changed by
    // the line itself.
    ASSERT_EQ(::tcsetattr(pty.slave, TCSANOW, &cooked), 0);
    auto line = OpenLine(pty.path, c.speed, c.format);
    termios t{};
    ASSERT_EQ(::tcgetattr(pty.slave, &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), c.code);
    EXPECT_EQ(t.c_cflag & (HUPCL | CRTSCTS | CSTOPB), 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_FALSE(line->NeedsCarrierPolling());
    EXPECT_TRUE(line->CarrierPresent());
    // The device must not leak into programs that the door starts: a child holding it open would
    // keep the line in use after the door has closed it.
    EXPECT_NE(::fcntl(line->PollFd(), F_GETFD) & FD_CLOEXEC, 0);
  }
}

TEST(LinuxSerialLineTest, PtyDeviceTakesModemRatesOutsideTheTermiosTable) {
  struct Case {
    std::string speed;
    unsigned long long bps;  // the rate the line has once open
  };
  const std::vector<Case> cases = {
      {"28800", 28800}, {"14400 ", 14400}, {"33600", 33600}, {" 12345 ", 12345},
      // No device has this rate; the line goes on at the one it had.
      {"99999999999", 9600},
  };
  // The expected 9600 of the last case comes from CookedTermios(). 99999999999 is a valid number
  // as text but does not fit 32 bits, so the line opens anyway, raw and usable, at the rate that
  // was there before.
  for (const Case& c : cases) {
    SCOPED_TRACE("speed '" + c.speed + "'");
    Pty pty;
    const termios cooked = CookedTermios(pty.slave);
    ASSERT_EQ(::tcsetattr(pty.slave, TCSANOW, &cooked), 0);
    auto line = OpenLine(pty.path, c.speed);
    EXPECT_EQ(TtySpeed(pty.slave), c.bps);
    termios t{};
    ASSERT_EQ(::tcgetattr(pty.slave, &t), 0);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_cflag & HUPCL, 0u);
    line->Send("ok");
    EXPECT_EQ(ReadFd(pty.master, 2), "ok");
  }
}

TEST(LinuxSerialLineTest, SpeedThatIsNoNumberFailsOnATtyAndLeavesNothingOpen) {
  Pty pty;
  const termios cooked = CookedTermios(pty.slave);
  ASSERT_EQ(::tcsetattr(pty.slave, TCSANOW, &cooked), 0);
  for (const std::string speed : {"abc", "0", ""}) {
    SCOPED_TRACE(speed);
    EXPECT_EQ(FailureOf([&] { OpenLine(pty.path, speed); }), failure::kBadFileName);
    // The one descriptor left is the test's own slave, so the line's descriptor was closed on the
    // way out of the failed open.
    EXPECT_EQ(OpenDescriptorsOn(pty.path), 1);
    termios t{};
    ASSERT_EQ(::tcgetattr(pty.slave, &t), 0);
    EXPECT_NE(t.c_lflag & ICANON, 0u) << "the line is as it was";
  }
}

TEST(LinuxSerialLineTest, PtyDeviceCarriesBytesBothWays) {
  Pty pty;
  auto line = OpenLine(pty.path);

  line->Send("hello\r\n");
  EXPECT_EQ(ReadFd(pty.master, 7), "hello\r\n");

  EXPECT_FALSE(line->HasInput());
  ASSERT_TRUE(WriteAll(pty.master, "abc"));
  EXPECT_EQ(ReadLine(*line, 3), "abc");

  // 3000 bytes hold every byte value at least eleven times, among them CR, the interrupt character
  // and the flow control characters. A terminal that was not fully raw would change or swallow
  // some of them.
  const std::string burst = AllByteValues(3000);
  ASSERT_TRUE(WriteAll(pty.master, burst));
  EXPECT_EQ(ReadLine(*line, burst.size()), burst);
  EXPECT_FALSE(line->HasInput());
}

TEST(LinuxSerialLineTest, PtyHangUpIsALostCarrierWithoutReading) {
  Pty pty;
  auto line = OpenLine(pty.path);
  ASSERT_TRUE(line->CarrierPresent());
  pty.CloseMaster();
  // The next wait sees the hang-up.
  Wait(*line);
  EXPECT_FALSE(line->CarrierPresent());
  EXPECT_FALSE(line->HasInput());
  // Sending after the carrier is lost must simply do nothing; callers are not expected to check
  // the carrier before each screen.
  line->Send("anyone there?");
  EXPECT_FALSE(line->CarrierPresent());

  // So does the next send, when no wait comes first.
  Pty other;
  auto busy = OpenLine(other.path);
  ASSERT_TRUE(busy->CarrierPresent());
  other.CloseMaster();
  // With the master closed the write itself fails, and the line has to take that failure as the
  // loss of the carrier, since no Wait() has reported a hang-up.
  busy->Send("a screen");
  EXPECT_FALSE(busy->CarrierPresent());
}

TEST(LinuxSerialLineTest, CloseKeepsTheCallUpAndReleasesTheDevice) {
  Pty pty;
  ASSERT_EQ(OpenDescriptorsOn(pty.path), 1);
  auto line = OpenLine(pty.path);
  ASSERT_EQ(OpenDescriptorsOn(pty.path), 2);
  line->Close();
  // A second close must have no effect. Closing the old number again could hit a descriptor opened
  // in the meantime.
  line->Close();
  EXPECT_EQ(OpenDescriptorsOn(pty.path), 1);
  EXPECT_EQ(line->PollFd(), -1);
  EXPECT_FALSE(line->CarrierPresent());
  EXPECT_FALSE(line->HasInput());
  line->Send("dropped");

  // The line keeps the settings the door gave it: closing it later will not drop the call.
  termios t{};
  ASSERT_EQ(::tcgetattr(pty.slave, &t), 0);
  // A device opened by its path keeps the door's settings, unlike a handed-over descriptor, which
  // gets its old ones back. If HUPCL came back here, the last close of the device would drop the
  // caller.
  EXPECT_EQ(t.c_cflag & HUPCL, 0u);

  pollfd p{pty.master, POLLIN, 0};
  // No event at all means that the text sent after the close went nowhere and that the master has
  // seen no hang-up. The latter holds because pty.slave is still open.
  ASSERT_EQ(::poll(&p, 1, 0), 0) << "revents " << p.revents;
  ASSERT_TRUE(WriteAll(pty.slave, "still here"));
  EXPECT_EQ(ReadFd(pty.master, 10), "still here");
}

TEST(LinuxSerialLineTest, InheritedTtyGetsItsSettingsBackAtClose) {
  Pty pty;
  const termios cooked = CookedTermios(pty.slave);
  ASSERT_EQ(::tcsetattr(pty.slave, TCSANOW, &cooked), 0);
  const int handed_over = ::dup(pty.slave);
  ASSERT_GE(handed_over, 0);
  auto line = OpenLine(FdValue("fd:", handed_over), "2400");

  termios t{};
  ASSERT_EQ(::tcgetattr(pty.slave, &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B2400));
  EXPECT_EQ(t.c_lflag & ICANON, 0u);
  EXPECT_NE(::fcntl(handed_over, F_GETFD) & FD_CLOEXEC, 0);

  line.reset();
  ASSERT_EQ(::tcgetattr(pty.slave, &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), ::cfgetospeed(&cooked));
  EXPECT_EQ(t.c_iflag, cooked.c_iflag);
  EXPECT_EQ(t.c_oflag, cooked.c_oflag);
  EXPECT_EQ(t.c_lflag, cooked.c_lflag);
  EXPECT_EQ(t.c_cflag, cooked.c_cflag);
  // The line owns the duplicate it was given. Its number is gone once the line is destroyed, while
  // pty.slave, a separate descriptor, still works.
  EXPECT_EQ(::fcntl(handed_over, F_GETFD), -1) << "the handed-over descriptor is closed";
}

TEST(LinuxSerialLineTest, InheritedTtyGetsARateOutsideTheTableBackAtClose) {
  struct Case {
    unsigned long long before;  // the BBS's rate
    std::string speed;          // the door's
  };
  // The pairs cover a rate without a termios code on both sides, on the BBS's side alone and on
  // the door's side alone. Saving just the termios structure would not be enough when the BBS ran
  // at 28800.
  const std::vector<Case> cases = {{28800, "14400"}, {28800, "19200"}, {9600, "33600"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " then " + c.speed);
    Pty pty;
    const termios cooked = CookedTermios(pty.slave);
    ASSERT_EQ(::tcsetattr(pty.slave, TCSANOW, &cooked), 0);
    // This has to follow tcsetattr(), which would otherwise put the speed back to the 9600 held in
    // the cooked settings.
    ASSERT_TRUE(SetTtySpeed(pty.slave, c.before));
    const int handed_over = ::dup(pty.slave);
    ASSERT_GE(handed_over, 0);
    auto line = OpenLine(FdValue("fd:", handed_over), c.speed);
    EXPECT_EQ(TtySpeed(pty.slave), LineSpeed(c.speed));
    line.reset();
    EXPECT_EQ(TtySpeed(pty.slave), c.before);
    termios t{};
    ASSERT_EQ(::tcgetattr(pty.slave, &t), 0);
    EXPECT_EQ(t.c_lflag, cooked.c_lflag);
  }
}

TEST(LinuxSerialLineTest, DescriptorLineCarriesBytesBothWays) {
  SocketPair sockets;
  // A socket has no speed, so one a tty would refuse is fine.
  auto line = OpenLine(FdValue("fd:", sockets.door), "12345");
  EXPECT_EQ(line->PollFd(), sockets.door);
  EXPECT_FALSE(line->NeedsCarrierPolling());
  EXPECT_TRUE(line->CarrierPresent());
  EXPECT_NE(::fcntl(sockets.door, F_GETFD) & FD_CLOEXEC, 0);

  line->Send("hello\r\n");
  EXPECT_EQ(ReadFd(sockets.peer, 7), "hello\r\n");

  // One look at the line takes in the whole burst in one read, not a byte at a time.
  const std::string burst = AllByteValues(3000);
  ASSERT_TRUE(WriteAll(sockets.peer, burst));
  ASSERT_TRUE(Wait(*line));
  ASSERT_TRUE(line->HasInput());
  // FIONREAD gives the bytes still unread in the socket. Starting from -1 makes sure that the 0
  // expected below was really written by the call.
  int unread = -1;
  ASSERT_EQ(::ioctl(sockets.door, FIONREAD, &unread), 0);
  EXPECT_EQ(unread, 0);
  EXPECT_EQ(ReadLine(*line, burst.size()), burst);
  EXPECT_FALSE(line->HasInput());

  line.reset();
  EXPECT_EQ(ReadFd(sockets.peer, 1), "") << "the door closed its end";
}

int NoDelay(int fd) {
  // Stays -1 when the option cannot be read, so a failed query is not taken for the option being
  // off.
  int on = -1;
  socklen_t size = sizeof on;
  ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size);
  return on;
}

TEST(LinuxSerialLineTest, ATcpSocketSendsEachWriteAtOnceWhileTheDoorHasIt) {
  for (const char* kind : {"fd:", "telnet:"}) {
    SCOPED_TRACE(kind);
    TcpPair tcp;
    // The option belongs to the socket and not to the descriptor, so this duplicate shows what the
    // line sets, and what it restores, even after the line has closed its own.
    const int kept = ::dup(tcp.door);  // to look at the socket once the door has closed it
    ASSERT_EQ(NoDelay(kept), 0);
    // The exchange moves the descriptor to the line and leaves -1 in the pair, so that the number
    // has one owner.
    auto line = OpenLine(FdValue(kind, std::exchange(tcp.door, -1)));
    EXPECT_NE(NoDelay(kept), 0) << "no waiting for the caller's acknowledgements";
    line->Send("screen");
    line->Close();
    EXPECT_EQ(NoDelay(kept), 0) << "the BBS gets its socket back as it was";
    ::close(kept);
  }
}

TEST(LinuxSerialLineTest, PeerCloseIsALostCarrierAfterItsLastBytes) {
  for (const std::string last : {"", "xy"}) {
    SCOPED_TRACE("last bytes '" + last + "'");
    SocketPair sockets;
    auto line = OpenLine(FdValue("fd:", sockets.door));
    ASSERT_TRUE(WriteAll(sockets.peer, last));
    sockets.ClosePeer();
    Wait(*line);
    if (last.empty()) {
      EXPECT_FALSE(line->CarrierPresent());
    } else {
      // Seeing the hang-up first must not lose what came before it.
      (void)line->CarrierPresent();
    }
    EXPECT_EQ(Drain(*line), last);
    EXPECT_FALSE(line->CarrierPresent());
  }
}

TEST(LinuxSerialLineTest, SendToAGoneCallerIsALostCarrierNotADeath) {
  // The door ignores SIGPIPE; this test does not, so a write that raised it would end the run.
  struct sigaction current {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &current), 0);
  // If the signal were ignored already, the test would pass without proving that the line keeps
  // its writes from raising it.
  ASSERT_EQ(current.sa_handler, SIG_DFL);

  {
    SCOPED_TRACE("caller stopped reading");
    SocketPair sockets;
    auto line = OpenLine(FdValue("fd:", sockets.door));
    // The peer stops reading but stays open, so there is no hang-up to see and the next write by
    // the door fails with a broken pipe. The failed Send() is thus the only thing that can tell
    // the line.
    ASSERT_EQ(::shutdown(sockets.peer, SHUT_RD), 0);
    ASSERT_TRUE(line->CarrierPresent()) << "the caller can still send";
    line->Send("hello");
    EXPECT_FALSE(line->CarrierPresent());
    line->Send("again");
  }
  {
    SCOPED_TRACE("caller gone");
    SocketPair sockets;
    auto line = OpenLine(FdValue("telnet:", sockets.door));
    sockets.ClosePeer();
    line->Send("hello\xff");
    EXPECT_FALSE(line->CarrierPresent());
  }
}

// The door's requests as a telnet line opens: IAC WILL ECHO, IAC WILL SGA, IAC DO SGA,
// IAC WILL BINARY, IAC DO BINARY.
const std::string kTelnetOffer("\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03\xff\xfb\x00\xff\xfd\x00", 15);

// Telnet option commands, as they go over the line.
std::string Iac(unsigned char verb, unsigned char option) {
  // The braces build the string from exactly three characters. A zero option therefore stays in
  // it: Iac(kWill, kBinary) is FF FB 00, where a C string would end before the last byte.
  return std::string{'\xff', static_cast<char>(verb), static_cast<char>(option)};
}
// WILL and WONT speak about the sender's own side, DO and DONT about the other side. So a DO is
// answered with WILL or WONT, and a WILL with DO or DONT; the cases below follow this pairing.
constexpr unsigned char kWill = 251, kWont = 252, kDo = 253, kDont = 254;
constexpr unsigned char kBinary = 0, kEcho = 1, kSga = 3, kTimingMark = 6, kTtype = 24, kNaws = 31, kLinemode = 34;

// What has arrived on `fd` by now, without waiting; a socket pair delivers at once.
std::string Waiting(int fd) {
  // Reads until poll() finds nothing more, so the result holds all that has been sent, including
  // anything too much. ReadFd() would stop at the expected size and miss that.
  std::string out;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return out;
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return out;
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

// A telnet line whose opening offer the test has read.
std::unique_ptr<SerialLine> OpenTelnet(const SocketPair& sockets) {
  auto line = OpenLine(FdValue("telnet:", sockets.door));
  // Taking the offer out of the socket first means that whatever a test reads from the peer later
  // is an answer to its own input.
  EXPECT_EQ(ReadFd(sockets.peer, kTelnetOffer.size()), kTelnetOffer);
  return line;
}

TEST(LinuxSerialLineTest, TelnetLineOpensWithTheDoorsRequestsAndADescriptorLineWithNothing) {
  {
    SocketPair sockets;
    auto line = OpenLine(FdValue("telnet:", sockets.door));
    EXPECT_EQ(Waiting(sockets.peer), kTelnetOffer);
  }
  {
    SocketPair sockets;
    auto line = OpenLine(FdValue("fd:", sockets.door));
    EXPECT_EQ(Waiting(sockets.peer), "");
  }
}

TEST(LinuxSerialLineTest, AHandedOverTelnetSocketOpensWithTheDoorsRequests) {
  SocketPair sockets;
  LinuxSerialPorts ports(Env({}));
  auto line =
      ports.Open({"COM1", "0", ",N,8,1", Handed(HandedOverLine::Kind::kTelnet, std::to_string(sockets.door))});
  EXPECT_EQ(ReadFd(sockets.peer, kTelnetOffer.size()), kTelnetOffer) << "a socket has no speed to refuse";
  line->Send("a\xff");
  EXPECT_EQ(ReadFd(sockets.peer, 3), "a\xff\xff");
}

// An option has a state for each side, and an answer is due when a request changes it or has to be
// refused for the first time. The opening offer counts as already asked, so DO ECHO is a
// confirmation and gets no answer. A later DONT ECHO turns the option off and gets one WONT ECHO;
// repeated, it gets nothing. Answering confirmations could keep two talkative ends going forever.
TEST(LinuxSerialLineTest, TelnetRequestsAreAnsweredOnceAndNeverTheDoorsOwn) {
  struct Case {
    const char* what;
    std::string input;
    std::string replies;
    // Bytes that must come through as the caller's keys; most cases send nothing but commands and
    // leave this empty.
    std::string data = "";
  };
  const std::vector<Case> cases = {
      {"the client agrees to everything the door asked",
       Iac(kDo, kEcho) + Iac(kDo, kSga) + Iac(kWill, kSga) + Iac(kDo, kBinary) + Iac(kWill, kBinary), ""},
      {"the client refuses what the door asked",
       Iac(kDont, kEcho) + Iac(kWont, kSga) + Iac(kDont, kBinary) + Iac(kWont, kBinary), ""},
      {"agreement repeated", Iac(kDo, kEcho) + Iac(kDo, kEcho) + Iac(kWill, kSga) + Iac(kWill, kSga), ""},
      {"the client offers options the door does not want",
       Iac(kWill, kTtype) + Iac(kWill, kNaws) + Iac(kWill, kLinemode),
       Iac(kDont, kTtype) + Iac(kDont, kNaws) + Iac(kDont, kLinemode)},
      {"the client would echo too", Iac(kWill, kEcho), Iac(kDont, kEcho)},
      {"the client asks for options the door does not do", Iac(kDo, kTtype) + Iac(kDo, kLinemode),
       Iac(kWont, kTtype) + Iac(kWont, kLinemode)},
      {"a refused request repeated is not answered again",
       Iac(kDo, kTtype) + Iac(kWill, kNaws) + Iac(kDo, kTtype) + Iac(kWill, kNaws) + Iac(kDo, kTtype),
       Iac(kWont, kTtype) + Iac(kDont, kNaws)},
      {"the client turns off what it had agreed to, twice",
       Iac(kDo, kEcho) + Iac(kDont, kEcho) + Iac(kDont, kEcho) + Iac(kWill, kSga) + Iac(kWont, kSga) +
           Iac(kWont, kSga),
       Iac(kWont, kEcho) + Iac(kDont, kSga)},
      {"the client asks again for what it had refused",
       Iac(kDont, kEcho) + Iac(kDo, kEcho) + Iac(kDo, kEcho) + Iac(kWont, kBinary) + Iac(kWill, kBinary),
       Iac(kWill, kEcho) + Iac(kDo, kBinary)},
      {"a timing mark is asked for each time the client needs one",
       Iac(kDo, kTimingMark) + "x" + Iac(kDo, kTimingMark) + Iac(kWill, kTimingMark) + Iac(kWill, kTimingMark),
       Iac(kWont, kTimingMark) + Iac(kWont, kTimingMark) + Iac(kDont, kTimingMark), "x"},
      {"turning off what is off needs no answer", Iac(kDont, kTtype) + Iac(kWont, kNaws) + Iac(kWont, kEcho), ""},
      {"requests among data", "a" + Iac(kDo, kTtype) + "b" + Iac(kDo, kEcho) + "c", Iac(kWont, kTtype), "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SocketPair sockets;
    auto line = OpenTelnet(sockets);
    ASSERT_TRUE(WriteAll(sockets.peer, c.input));
    // The line handles the commands while it takes in input, so Drain() has to come first; the
    // replies are waiting at the peer after it.
    EXPECT_EQ(Drain(*line), c.data);
    EXPECT_EQ(Waiting(sockets.peer), c.replies);
    EXPECT_TRUE(line->CarrierPresent());
  }
}

TEST(LinuxSerialLineTest, TelnetNegotiationWithAnEagerClientComesToRest) {
  // Clients that answer every command they get, confirmations included: one agrees to
  // everything, one refuses everything. Each starts with requests of its own, crossing the
  // door's: options the door refuses, and two of the door's turned off and on again.
  struct Client {
    const char* what;
    bool agrees;
  };
  for (const Client client : {Client{"agreeing", true}, Client{"refusing", false}}) {
    SCOPED_TRACE(std::string(client.what) + " client");
    SocketPair sockets;
    auto line = OpenLine(FdValue("telnet:", sockets.door));
    std::string to_client = Waiting(sockets.peer);
    // These requests go out together with the client's answers to the door's offer, because the
    // first round adds its answers behind them. Both ends have then asked before hearing from the
    // other, which is where negotiations tend to loop.
    std::string to_door = Iac(kWill, kTtype) + Iac(kWill, kNaws) + Iac(kDo, kLinemode) + Iac(kWill, kEcho) +
                          Iac(kDont, kSga) + Iac(kDo, kSga) + Iac(kWont, kBinary) + Iac(kWill, kBinary);
    int rounds = 0;
    while (!to_door.empty() || !to_client.empty()) {
      // A door that answered confirmations would never let the loop end, so the rounds are cut off
      // here. The tighter limit after the loop says how soon both ends should fall silent.
      ASSERT_LT(++rounds, 6) << "still negotiating";
      // The door sends no data in this test, so its output is a row of three-byte commands and can
      // be walked in steps of three: the verb is the second byte, the option the third.
      for (std::size_t i = 0; i + 2 < to_client.size(); i += 3) {
        const auto verb = static_cast<unsigned char>(to_client[i + 1]);
        const unsigned char option = static_cast<unsigned char>(to_client[i + 2]);
        // DO and DONT concern the client's side and are answered with WILL or WONT; the other two
        // are answered with DO or DONT. The agreeing client turns DO SGA into WILL SGA, the
        // refusing one into WONT SGA. A DONT or WONT gets a refusal from both, since there is
        // nothing to agree to.
        const bool about_client = verb == kDo || verb == kDont;
        const bool on = client.agrees && (verb == kDo || verb == kWill);
        to_door += Iac(about_client ? (on ? kWill : kWont) : (on ? kDo : kDont), option);
      }
      ASSERT_TRUE(WriteAll(sockets.peer, to_door));
      to_door.clear();
      EXPECT_EQ(Drain(*line), "");
      to_client = Waiting(sockets.peer);
    }
    EXPECT_LE(rounds, 3);
    EXPECT_TRUE(line->CarrierPresent());
  }
}

TEST(LinuxSerialLineTest, TelnetInputLosesItsCommands) {
  struct Case {
    const char* mode;
    std::string input;
    std::string expected;
  };
  using namespace std::string_literals;
  // A doubled FF is one data byte, a command with an option takes three bytes, a plain one two,
  // and a subnegotiation runs up to FF F0, where a doubled FF inside does not end it. In the first
  // case just a, b, FF, c and d remain. The literals are split so that a following letter is not
  // read as part of the hex escape. A plain descriptor line passes everything through.
  const std::vector<Case> cases = {
      {"telnet:", "a\xff\xfb\x01" "b\xff\xff" "c\xff\xfa\x18\x01\xff\xf0" "d", "ab\xff" "cd"},
      {"telnet:", "\xff\xfd\x01", ""},
      {"telnet:", "\xff\xfa\x18\xff\xff\x01\xff\xf0z", "z"},
      {"telnet:", "\xff\xf1q\xff\xf4r", "qr"},
      {"fd:", "a\xff\xfb\x01" "b\xff\xff" "\r\0\r\n"s, "a\xff\xfb\x01" "b\xff\xff" "\r\0\r\n"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " case " + std::to_string(&c - cases.data()));
    SocketPair sockets;
    auto line = OpenLine(FdValue(c.mode, sockets.door));
    ASSERT_TRUE(WriteAll(sockets.peer, c.input));
    EXPECT_EQ(Drain(*line), c.expected);
    EXPECT_TRUE(line->CarrierPresent());
  }
}

TEST(LinuxSerialLineTest, TelnetLineEndIsOneCarriageReturn) {
  using namespace std::string_literals;
  struct Case {
    std::string input;
    std::string expected;
  };
  // A CR is delivered at once, as the lone "\r" shows, and the line remembers it to drop one NUL
  // or LF that follows. So CR, CR LF, CR NUL, CR comes out as four CRs, and CR LF LF keeps its
  // second LF. An LF that has no CR before it is data.
  const std::vector<Case> cases = {
      {"ab\r\0cd"s, "ab\rcd"},
      {"ab\r\ncd", "ab\rcd"},
      {"\r", "\r"},
      {"\r\r\n\r\0\r"s, "\r\r\r\r"},
      {"\r\n\n", "\r\n"},
      {"\r\0\0"s, "\r\0"s},
      {"\n\0x"s, "\n\0x"s},
      // A command between them does not part the CR from its NUL or LF.
      {"\r\xff\xf1\n\r\xff\xfd\x18\0"s, "\r\r"},
      // Only NUL or LF right after CR goes: a data 0xFF between them keeps the LF.
      {"\r\xff\xff\n", "\r\xff\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases.data()));
    SocketPair sockets;
    auto line = OpenTelnet(sockets);
    ASSERT_TRUE(WriteAll(sockets.peer, c.input));
    EXPECT_EQ(Drain(*line), c.expected);
  }
}

TEST(LinuxSerialLineTest, TelnetInputSplitAcrossReadsIsTakenTheSameWay) {
  using namespace std::string_literals;
  const std::string input = "a\xff\xfb\x01" "b\xff\xff" "c\xff\xfa\x18\x01\xff\xf0" "d\r\0e\r\n" "f"s +
                            Iac(kDo, kTtype) + Iac(kDo, kTtype) + "g";
  // Tries every place where a read can end: inside a command, within the doubled FF, in the
  // subnegotiation and between CR and its NUL or LF. What the line knows at such a point has to
  // last until the next read.
  for (std::size_t split = 1; split < input.size(); ++split) {
    SCOPED_TRACE("split at " + std::to_string(split));
    SocketPair sockets;
    auto line = OpenTelnet(sockets);
    ASSERT_TRUE(WriteAll(sockets.peer, input.substr(0, split)));
    // The first part has to be drained before the second is written, or the socket would give both
    // in one read and nothing would be split.
    std::string got = Drain(*line);
    ASSERT_TRUE(WriteAll(sockets.peer, input.substr(split)));
    got += Drain(*line);
    EXPECT_EQ(got, "ab\xff" "cd\re\rfg");
    // WILL ECHO is refused once, and of the two DO TTYPE requests just the first gets an answer,
    // wherever the split falls.
    EXPECT_EQ(Waiting(sockets.peer), Iac(kDont, kEcho) + Iac(kWont, kTtype));
  }
}

TEST(LinuxSerialLineTest, TelnetOutputDoublesIac) {
  struct Case {
    const char* mode;
    std::string sent;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"telnet:", "x\xffy", "x\xff\xffy"},
      {"telnet:", "\xff\xff", "\xff\xff\xff\xff"},
      {"telnet:", "plain\r\n", "plain\r\n"},
      {"fd:", "x\xffy", "x\xffy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + c.sent);
    SocketPair sockets;
    auto line = OpenLine(FdValue(c.mode, sockets.door));
    // The telnet offer has to be read away first, or it would be compared with the sent text; a
    // plain descriptor line sends none.
    if (std::string_view(c.mode) == "telnet:") {
      ASSERT_EQ(ReadFd(sockets.peer, kTelnetOffer.size()), kTelnetOffer);
    }
    line->Send(c.sent);
    EXPECT_EQ(ReadFd(sockets.peer, c.expected.size()), c.expected);
    pollfd p{sockets.peer, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "nothing more was sent";
  }
}

// A line to a caller whose terminal speaks UTF-8.
std::unique_ptr<SerialLine> OpenUtf8Line(const std::string& value) {
  LinuxSerialPorts ports(Env({{"BRTR_COM1", value}, {"BRTR_CHARSET", "utf-8"}}));
  return ports.Open({"COM1", "19200", ",N,8,1,CS,DS,CD"});
}

// A connected pair that keeps the bounds of each write: one read gives one write whole.
struct PacketPair {
  PacketPair() {
    int fds[2];
    // SOCK_SEQPACKET keeps each write as a packet of its own, which is how a test can tell one
    // write from several. A stream socket would join them.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) throw std::runtime_error("socketpair");
    door = fds[0];
    peer = fds[1];
  }
  ~PacketPair() { ::close(peer); }
  // The next write the door made, whole; "" when none comes.
  std::string NextWrite() const {
    pollfd p{peer, POLLIN, 0};
    if (::poll(&p, 1, kGuardMs) <= 0) return "";
    // A packet longer than the buffer would lose its end on recv(), so the buffer is far larger
    // than the screens sent here.
    char packet[65536];
    const ssize_t n = ::recv(peer, packet, sizeof packet, 0);
    return n > 0 ? std::string(packet, static_cast<std::size_t>(n)) : "";
  }
  int door = -1;  // closed by the line
  int peer = -1;
};

TEST(LineCharsetTest, ReadsBrtrCharsetAndRefusesWhatItDoesNotKnow) {
  struct Case {
    std::optional<std::string> value;        // BRTR_CHARSET
    std::optional<CallerCharset> expected;  // nothing: failure 64
  };
  // An unset variable means code page 437. Letter case does not matter and "utf8" will do, but a
  // blank at the end is refused here, unlike around a speed. An empty value counts as unknown and
  // not as unset.
  const std::vector<Case> cases = {
      {{}, CallerCharset::kCp437},      {"cp437", CallerCharset::kCp437}, {"utf-8", CallerCharset::kUtf8},
      {"UTF-8", CallerCharset::kUtf8},  {"utf8", CallerCharset::kUtf8},   {"", {}},
      {"latin1", {}},                    {"utf-8 ", {}},                    {"unicode", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("BRTR_CHARSET " + (c.value ? "'" + *c.value + "'" : "unset"));
    std::map<std::string, std::string> env;
    if (c.value) env["BRTR_CHARSET"] = *c.value;
    if (c.expected) {
      EXPECT_EQ(LineCharset(Env(env)), *c.expected);
    } else {
      EXPECT_EQ(FailureOf([&] { LineCharset(Env(env)); }), failure::kBadFileName);
    }
  }
}

TEST(LinuxSerialLineTest, UnknownCharsetFailsBeforeTheLineChanges) {
  Pty pty;
  const termios cooked = CookedTermios(pty.slave);
  ASSERT_EQ(::tcsetattr(pty.slave, TCSANOW, &cooked), 0);
  LinuxSerialPorts tty_ports(Env({{"BRTR_COM1", pty.path}, {"BRTR_CHARSET", "latin1"}}));
  // Port, speed and format are all valid, so the character set is what fails. It must be checked
  // before the terminal is altered, because a BBS whose door did not start still needs its line as
  // it was.
  EXPECT_EQ(FailureOf([&] { tty_ports.Open({"COM1", "19200", ",N,8,1"}); }), failure::kBadFileName);
  EXPECT_EQ(OpenDescriptorsOn(pty.path), 1);
  termios t{};
  ASSERT_EQ(::tcgetattr(pty.slave, &t), 0);
  EXPECT_NE(t.c_lflag & ICANON, 0u) << "the line is as it was";

  // A telnet caller hears nothing, and the BBS keeps its socket.
  SocketPair sockets;
  LinuxSerialPorts telnet_ports(Env({{"BRTR_COM1", FdValue("telnet:", sockets.door)}, {"BRTR_CHARSET", "utf-16"}}));
  EXPECT_EQ(FailureOf([&] { telnet_ports.Open({"COM1", "19200", ",N,8,1"}); }), failure::kBadFileName);
  EXPECT_EQ(Waiting(sockets.peer), "");
  EXPECT_NE(::fcntl(sockets.door, F_GETFD), -1);
  ::close(sockets.door);
}

TEST(LinuxSerialLineTest, Utf8CallerGetsGlyphsInOneWriteAndTypesCodePage437) {
  PacketPair packets;
  auto line = OpenUtf8Line(FdValue("fd:", packets.door));
  // In code page 437 DA C4 BF are the box pieces and 82 is é. The escape sequences are plain ASCII
  // and pass unchanged. The whole text has to leave in one write, so that the caller's screen is
  // not drawn in pieces.
  line->Send("\x1b[2J\x1b[1;36;40m\xda\xc4\xbf caf\x82\r\n");
  EXPECT_EQ(packets.NextWrite(), "\x1b[2J\x1b[1;36;40m┌─┐ café\r\n");
  line->Send("\b \b");
  EXPECT_EQ(packets.NextWrite(), "\b \b");

  // A character split between two reads is one key once its last byte has come.
  ASSERT_TRUE(WriteAll(packets.peer, "ab\xc3"));
  EXPECT_EQ(Drain(*line), "ab");
  // The byte C3 is held back as the start of a character and must not count as input, or a reader
  // would ask for a key that is not complete yet.
  EXPECT_FALSE(line->HasInput());
  ASSERT_TRUE(WriteAll(packets.peer, "\xa9\xe2\x94"));
  // A9 completes the held C3 to é, which is 82 in code page 437, while E2 94 starts the next
  // character and is held in turn until 80 arrives and makes it C4.
  EXPECT_EQ(Drain(*line), "\x82");
  ASSERT_TRUE(WriteAll(packets.peer, "\x80\x1b[A\r\x7f\xf0\x9f\x98\x80\xff"));
  // The four-byte emoji has no place in code page 437 and FF is no valid UTF-8, so both vanish
  // without a key, while the escape sequence, CR and DEL come through.
  EXPECT_EQ(Drain(*line), "\xc4\x1b[A\r\x7f");
  EXPECT_TRUE(line->CarrierPresent());
}

TEST(LinuxSerialLineTest, Utf8CallerOnAPtyDeviceToo) {
  Pty pty;
  LinuxSerialPorts ports(Env({{"BRTR_COM1", pty.path}, {"BRTR_CHARSET", "UTF-8"}}));
  auto line = ports.Open({"COM1", "19200", ",N,8,1"});
  line->Send("\xc9\xcd\xbb");
  // Three characters went in and nine bytes are expected, as each box piece takes three bytes in
  // UTF-8.
  EXPECT_EQ(ReadFd(pty.master, 9), "╔═╗");
  ASSERT_TRUE(WriteAll(pty.master, "M\xc3\xbcller"));
  EXPECT_EQ(ReadLine(*line, 6), "M\x81ller");
}

TEST(LinuxSerialLineTest, Utf8TelnetCallerIsDecodedAfterTelnetAndEncodedBeforeIt) {
  SocketPair sockets;
  auto line = OpenUtf8Line(FdValue("telnet:", sockets.door));
  ASSERT_EQ(ReadFd(sockets.peer, kTelnetOffer.size()), kTelnetOffer);

  // The no-break space is 0xFF in code page 437 and C2 A0 in UTF-8: nothing to double.
  line->Send("\xff\xc4x");
  EXPECT_EQ(Waiting(sockets.peer), "\xc2\xa0─x");

  struct Case {
    const char* what;
    std::string input;
    std::string keys;
    std::string replies;
  };
  using namespace std::string_literals;
  // Input goes through telnet first and then through UTF-8, so a command may sit between the bytes
  // of one character: C3, the command FF F1, then A9 still make é. In the other order the FF would
  // break the character off.
  const std::vector<Case> cases = {
      {"a command inside a character", "\xc3\xff\xf1\xa9", "\x82", ""},
      {"a request inside a character", "\xe2\x94\xff\xfd\x18\x80", "\xc4", Iac(kWont, kTtype)},
      {"a data 0xFF is no UTF-8", "a\xff\xff" "b", "ab", ""},
      {"CR NUL is one Enter", "\xc3\xa9\r\0"s, "\x82\r", ""},
  };
  // All cases run over the same line, so each has to leave no half character or pending CR behind.
  // It also means that a second DO TTYPE in a later case would get no answer.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteAll(sockets.peer, c.input));
    EXPECT_EQ(Drain(*line), c.keys);
    EXPECT_EQ(Waiting(sockets.peer), c.replies);
  }
}

// Runs in the forked child with sockets on fds 0 and 1; the exit code names the failed step.
int StdioChild() {
  // Checks in the child cannot report through the test framework of the parent process, so each
  // failed step has an exit code of its own, and a door failure gives 10.
  try {
    auto line = OpenLine("stdio");
    if ((::fcntl(0, F_GETFD) & FD_CLOEXEC) == 0 || (::fcntl(1, F_GETFD) & FD_CLOEXEC) == 0) return 2;
    if (line->PollFd() != 0) return 3;
    const std::string got = ReadLine(*line, 4);
    line->Send("pong:" + got);
    line->Close();
    // Standard input and output stay open and as they were.
    if (::fcntl(0, F_GETFD) != 0 || ::fcntl(1, F_GETFD) != 0) return 4;
    // Written past the line, straight to descriptor 1, to show that standard output still works
    // after the close. The parent waits for this "!" at the end.
    return WriteAll(1, "!") ? 0 : 5;
  } catch (const DoorFailure&) {
    return 10;
  }
}

TEST(LinuxSerialLineTest, StdioReadsStandardInputAndWritesStandardOutput) {
  SocketPair input;
  SocketPair output;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Makes one socket pair the child's standard input and another its standard output. With two
    // separate pairs, a line that wrote to its input descriptor would be noticed.
    if (::dup2(input.door, 0) != 0 || ::dup2(output.door, 1) != 1) ::_exit(1);
    ::close(input.door);
    ::close(output.door);
    ::close(input.peer);
    ::close(output.peer);
    ::_exit(StdioChild());
  }
  ::close(input.door);
  ::close(output.door);
  ASSERT_TRUE(WriteAll(input.peer, "ping"));
  // Five bytes of "pong:", four echoed and the final "!" make ten. The parent has closed its
  // copies of the door ends, so if the child dies early the read ends at once and does not sit out
  // the guard.
  EXPECT_EQ(ReadFd(output.peer, 10), "pong:ping!");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A line whose caller reads nothing, and the caller's end of it: what the door sends it, and
// what the caller types, go through `peer`.
struct StalledLine {
  std::unique_ptr<SerialLine> line;
  int peer = -1;
  std::string greeting;  // what the line sends by itself as it opens (telnet's requests)
  // Members are destroyed in reverse order, so this end closes before the line does, and a line
  // with output left over finds a caller who has gone instead of one who reads nothing.
  std::shared_ptr<void> peer_end;  // the caller's end, closed when the last holder lets go
  // Closes the caller's end while the line stays open. The number in peer is not reset and must
  // not be used afterwards.
  void HangUp() { peer_end.reset(); }
};

// The kinds of line a caller can stop reading on, each with a fresh caller.
struct StalledKind {
  const char* what;
  // Every call makes a new line and a new caller, so no test starts with output left from another.
  std::function<StalledLine()> open;
};

std::vector<StalledKind> StalledKinds() {
  // Returns a function that opens the pair when called and not before. Its captures are copies,
  // because it outlives this call inside the returned list.
  const auto over_socket = [](const char* prefix, bool tcp, std::string greeting) {
    return [prefix, tcp, greeting] {
      int door = -1, peer = -1;
      if (tcp) {
        TcpPair pair;
        door = std::exchange(pair.door, -1);
        peer = std::exchange(pair.peer, -1);
      } else {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair");
        door = fds[0];
        peer = fds[1];
      }
      // The pointer is null on purpose: a shared_ptr given a deleter runs it even for a null
      // pointer, so closing the peer is tied to the last holder without any object to point to.
      return StalledLine{OpenLine(FdValue(prefix, door)), peer, greeting,
                         std::shared_ptr<void>(nullptr, [peer](void*) { ::close(peer); })};
    };
  };
  // A pty's slave as a BBS hands it over: a descriptor in blocking mode.
  const auto pty_handed_over = [] {
    auto pty = std::make_shared<Pty>();
    const int slave = ::dup(pty->slave);
    // The Pty itself serves as the caller's end. Held as shared_ptr<void> it still gets its own
    // destructor, which closes the master and the test's slave together.
    return StalledLine{OpenLine(FdValue("fd:", slave)), pty->master, "", pty};
  };
  const auto pty_device = [] {
    auto pty = std::make_shared<Pty>();
    return StalledLine{OpenLine(pty->path), pty->master, "", pty};
  };
  // The first entry is used by its index in the close test, which expects a line with no greeting,
  // so the Unix socket has to stay in front.
  return {{"a Unix socket as fd:", over_socket("fd:", false, "")},
          {"a TCP socket as telnet:", over_socket("telnet:", true, kTelnetOffer)},
          {"a TCP socket as fd:", over_socket("fd:", true, "")},
          {"a pty handed over in blocking mode", pty_handed_over},
          {"a pty device", pty_device}};
}

// Screens of 4 KB, as the door sends them, until the line says it is backlogged; gives what
// was sent.
std::string SendUntilBacklogged(SerialLine& line) {
  std::string sent;
  // The limit of 64 MB ends the loop if the line never reports a backlog; the caller has to check
  // OutputBacklogged() afterwards where it matters. Each screen repeats one letter, from a to z
  // and round again, so a lost or misplaced screen shows when the texts are compared.
  for (int n = 0; !line.OutputBacklogged() && sent.size() < (64u << 20); ++n) {
    std::string screen(4096, static_cast<char>('a' + n % 26));
    line.Send(screen);
    sent += screen;
  }
  return sent;
}

// What the caller reads of `size` bytes while the line is given room by the door's waits:
// poll() on the line's write descriptor, and the line told what it saw.
std::string ReadWhileTheLineSends(SerialLine& line, int peer, std::size_t size) {
  std::string got;
  while (got.size() < size) {
    // Room for output is asked for just while something is unsent. An idle descriptor is nearly
    // always writable, and poll() would then return at once again and again. With no events asked
    // for it still reports errors and hang-ups.
    pollfd p[2] = {{peer, POLLIN, 0}, {line.WriteFd(), static_cast<short>(line.UnsentBytes() > 0 ? POLLOUT : 0), 0}};
    if (::poll(p, 2, kGuardMs) <= 0) break;
    if (p[1].revents != 0) line.PolledOutput(p[1].revents);
    if ((p[0].revents & POLLIN) == 0) continue;
    char chunk[65536];
    const ssize_t n = ::read(peer, chunk, sizeof chunk);
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  return got;
}

TEST(LinuxSerialLineTest, SendNeverWaitsForACallerWhoReadsNothingAndTheRestGoesAsTheLineTakesIt) {
  for (const StalledKind& kind : StalledKinds()) {
    SCOPED_TRACE(kind.what);
    StalledLine stalled = kind.open();
    SerialLine& line = *stalled.line;
    const std::string sent = SendUntilBacklogged(line);
    ASSERT_TRUE(line.OutputBacklogged()) << "the line never filled";
    // Backlogged as soon as the queue reaches its cap: 64 KB and at most one screen more.
    EXPECT_GE(line.UnsentBytes(), 64u * 1024);
    // Before its last screen the line was not backlogged, so it held less than 65536 bytes, and
    // one screen adds at most 4096. The total therefore stays below 69632.
    EXPECT_LT(line.UnsentBytes(), 64u * 1024 + 4096);
    EXPECT_TRUE(line.CarrierPresent()) << "a caller who reads nothing is still there";

    // The caller's keys wait in the line while the door has output for the caller.
    ASSERT_TRUE(WriteAll(stalled.peer, "keys"));
    pollfd p{line.PollFd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, kGuardMs), 1);
    line.Polled(p.revents);
    // The keys are there, since poll() has just reported them, but a backlogged line leaves them
    // in the descriptor. The line must cope with being told of input that it does not take.
    EXPECT_FALSE(line.HasInput());

    // Once the caller reads, every byte arrives once and in order, and the keys come in.
    EXPECT_EQ(ReadWhileTheLineSends(line, stalled.peer, stalled.greeting.size() + sent.size()), stalled.greeting + sent);
    EXPECT_EQ(line.UnsentBytes(), 0u);
    EXPECT_FALSE(line.OutputBacklogged());
    EXPECT_EQ(ReadLine(line, 4), "keys");
  }
}

TEST(LinuxSerialLineTest, DroppedOutputNeverArrivesAndWhatIsSentNextComesRightAfterWhatTheLineTook) {
  SocketPair sockets;
  auto line = OpenLine(FdValue("fd:", sockets.door));
  const std::string sent = SendUntilBacklogged(*line);
  // Has to be read before DropUnsent(), which sets it to 0. The difference to what was sent is
  // what the kernel had already accepted and can no longer be called back.
  const std::size_t dropped = line->UnsentBytes();
  line->DropUnsent();
  EXPECT_EQ(line->UnsentBytes(), 0u);
  EXPECT_FALSE(line->OutputBacklogged());
  line->Send("TIME LIMIT EXCEEDED!\r");
  const std::string taken = sent.substr(0, sent.size() - dropped);
  // The message is 21 bytes long with its CR. It must follow directly on the last byte taken, even
  // if that lies in the middle of a screen.
  EXPECT_EQ(ReadWhileTheLineSends(*line, sockets.peer, taken.size() + 21), taken + "TIME LIMIT EXCEEDED!\r");
}

TEST(LinuxSerialLineTest, ClosingGivesTheRestOfTheOutputAShortWhileAtMost) {
  // Gives LinuxPlatform a pair of descriptors to use in place of the test's own standard input and
  // output.
  int screen[2];
  ASSERT_EQ(::pipe(screen), 0);
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  struct Case {
    const char* what;
    std::function<void(StalledLine&)> before_close;
    bool reader;        // a caller who reads everything while the door closes
    long long least_ms;  // how long the close waits at least, and at most
    long long most_ms;
  };
  // The close waits for a caller as long as there is hope: about a second at least for one who is
  // connected but reads nothing, and hardly at all once the caller has hung up or a termination
  // signal has come. The upper limits leave room for a slow machine.
  const std::vector<Case> cases = {
      {"a caller who reads on gets it all", [](StalledLine&) {}, true, 0, 3000},
      {"a caller who reads nothing", [](StalledLine&) {}, false, 900, 3000},
      {"a caller who has hung up", [](StalledLine& s) { s.HangUp(); }, false, 0, 500},
      {"the door told to end", [](StalledLine&) { ASSERT_EQ(::raise(SIGTERM), 0); }, false, 0, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LinuxPlatform host(LinuxOptions{screen[0], screen[1]});  // installs the door's signal handlers
    StalledLine stalled = StalledKinds()[0].open();
    const std::string sent = SendUntilBacklogged(*stalled.line);
    c.before_close(stalled);
    std::string got;
    std::thread reader;
    // The caller has to read in a thread of its own, since Close() holds up this one while it
    // sends the rest. The text in got is not looked at before join().
    if (c.reader) reader = std::thread([&] { got = ReadFd(stalled.peer, sent.size()); });
    const Clock::time_point start = Clock::now();
    stalled.line->Close();
    const long long took = ms(Clock::now() - start);
    if (reader.joinable()) reader.join();
    EXPECT_GE(took, c.least_ms);
    EXPECT_LE(took, c.most_ms);
    // Nothing counts as unsent after the close, even where the rest was given up and never reached
    // the caller.
    EXPECT_EQ(stalled.line->UnsentBytes(), 0u);
    if (c.reader) {
      EXPECT_EQ(got, sent);
    }
  }
  ::close(screen[0]);
  ::close(screen[1]);
}

TEST(LinuxSerialLineTest, AHandedOverDescriptorWritesWithoutBlockingForTheVisitAndGetsItsFlagsBack) {
  const auto status = [](int fd) { return ::fcntl(fd, F_GETFL); };
  {
    SCOPED_TRACE("a pty in blocking mode");
    Pty pty;
    const int slave = ::dup(pty.slave);
    const int before = status(slave);
    ASSERT_EQ(before & O_NONBLOCK, 0);
    // O_NONBLOCK belongs to the open file description that duplicates share, so the change is
    // visible through slave. For the same reason it has to be undone at close: the BBS's own
    // descriptor would otherwise stay non-blocking too.
    auto line = OpenLine(FdValue("fd:", ::dup(slave)));
    EXPECT_NE(status(slave) & O_NONBLOCK, 0);
    line->Close();
    EXPECT_EQ(status(slave), before);
    ::close(slave);
  }
  {
    SCOPED_TRACE("a socket is sent to without waiting, its flags untouched");
    SocketPair sockets;
    const int kept = ::dup(sockets.door);
    const int before = status(kept);
    auto line = OpenLine(FdValue("telnet:", sockets.door));
    EXPECT_EQ(status(kept), before);
    line->Close();
    EXPECT_EQ(status(kept), before);
    ::close(kept);
  }
}

TEST(LinuxSerialLineTest, AWaitSendsTheRestAsTheLineTakesItAndLeavesABackloggedLinesKeysAlone) {
  int screen[2];
  ASSERT_EQ(::pipe(screen), 0);
  {
    // Declared before the line, so it is destroyed after it; the signal handlers are still in
    // place while the line closes with output left over.
    LinuxPlatform host(LinuxOptions{screen[0], screen[1]});
    Waiter& waiter = host.platform().waiter;
    SocketPair sockets;
    auto line = OpenLine(FdValue("fd:", sockets.door));
    const std::string sent = SendUntilBacklogged(*line);
    ASSERT_TRUE(WriteAll(sockets.peer, "keys"));
    // Keys do not end a wait on a backlogged line, nor are they taken in; the time does.
    for (const bool for_output : {false, true}) {
      const auto start = std::chrono::steady_clock::now();
      if (for_output) {
        waiter.WaitForOutput(100, line.get());
      } else {
        waiter.WaitForInput(100, line.get());
      }
      // Ten milliseconds less than asked for, to allow for rounding in the timers. A wait that
      // ended because of the waiting keys would return almost at once and fall far below this.
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90)) << for_output;
      EXPECT_FALSE(line->HasInput());
    }
    // The caller reads: the waits send the rest, and the keys come in after it.
    std::string got;
    for (int round = 0; got.size() < sent.size() && round < 10000; ++round) {
      got += Waiting(sockets.peer);
      // Waits just while the line has something left to send. After that the remaining bytes are
      // already in the socket, and the loop goes round to collect them. WaitForInput() does the
      // sending itself, so nothing here calls PolledOutput().
      if (line->UnsentBytes() > 0) waiter.WaitForInput(kGuardMs, line.get());
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(ReadLine(*line, 4), "keys");
    // A termination signal ends a wait for output at once.
    SendUntilBacklogged(*line);
    ASSERT_EQ(::raise(SIGTERM), 0);
    const auto start = std::chrono::steady_clock::now();
    // No time limit is given and nobody reads, so the signal raised before the wait is what has to
    // end it. It must therefore be noticed even though it came before the wait began.
    waiter.WaitForOutput(std::nullopt, line.get());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kGuardMs));
  }
  ::close(screen[0]);
  ::close(screen[1]);
}

}  // namespace
}  // namespace brtr
