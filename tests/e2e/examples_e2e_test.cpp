// The shipped examples, run as a sysop runs them: the examples directory copied to a scratch
// directory, the built door started with each example configuration (and with LOCAL), the
// caller on a pty named by BRTR_COM1, and telnet-call.py taking one call on loopback; the
// example scripts read by sh and the systemd units by systemd-analyze.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/door_e2e.h"

namespace brtr::test {
namespace {

namespace fs = std::filesystem;

const fs::path kExamples = fs::path(BARTERAMA_SOURCE_DIR) / "examples";

// The examples in a scratch directory of their own, as the manual page tells the sysop to
// copy them.
struct ExampleDir {
  ExampleDir() { fs::copy(kExamples, dir.path(), fs::copy_options::recursive); }
  fs::path Path(const std::string& name) const { return fs::path(dir.path()) / name; }
  TempDir dir;
};

// The example configurations: every *.cfg in the examples directory, and the word LOCAL.
std::vector<std::string> ExampleArguments() {
  std::vector<std::string> arguments;
  for (const fs::directory_entry& entry : fs::directory_iterator(kExamples)) {
    if (entry.path().extension() == ".cfg") arguments.push_back(entry.path().filename().string());
  }
  std::sort(arguments.begin(), arguments.end());
  arguments.insert(arguments.begin(), "LOCAL");
  return arguments;
}

// Line `n` (from 1) of a text file, without its line end.
std::string LineOf(const fs::path& path, int n) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  for (int i = 0; i < n && std::getline(in, line); ++i) {
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string SysopRow(const PtyProcess& door, int row) { return RowText(ScreenOf(door.Output(Stream::kSysop)), row); }

bool SysopScreenShows(PtyProcess& door, std::string_view text) {
  return door.WaitUntil([&] { return ScreenHas(door.Output(Stream::kSysop), text); });
}

// What each example's drop file says of its caller, as the sysop's status row shows it; a
// speed of "Local" is a visit without a line.
struct Caller {
  std::string name;
  std::string speed;
};
const std::map<std::string, Caller> kCallers = {
    {"LOCAL", {"Sysop", "Local"}},
    {"local.cfg", {"Sam Sysop", "Local"}},
    {"door.cfg", {"John Q. Public", "2400"}},
    {"wildcat.cfg", {"Jane Doe", "9600"}},
    {"pcboard.cfg", {"Richard Roe", "19200"}},
    {"door32.cfg", {"Sam Sysop", "Local"}},
};

// One visit with the examples as they stand: started with `argument`, to the menu, and quit.
void VisitWithExample(const std::string& argument) {
  ExampleDir examples;
  // Every visit gets a caller pty as BRTR_COM1; a visit the drop file calls local never
  // opens it.
  ProcessOptions options;
  options.argv = {BARTERAMA_BINARY, argument};
  options.work_dir = examples.dir.path();
  options.caller = CallerLine::kPty;
  PtyProcess door(options);

  ASSERT_TRUE(SysopScreenShows(door, " to continue <--")) << SysopRows(door);
  const std::string status = SysopRow(door, 24);
  const bool local = status.find("(Local)") != std::string::npos;
  if (const auto known = kCallers.find(argument); known != kCallers.end()) {
    EXPECT_TRUE(status.starts_with(" " + known->second.name)) << status;
    EXPECT_NE(status.find("(" + known->second.speed + ")"), std::string::npos) << status;
    EXPECT_EQ(local, known->second.speed == "Local") << status;
  }

  if (local) {
    // The sysop alone: the keys come from the sysop's terminal, nothing goes to the pty.
    door.WriteSysop("\r");
    ASSERT_TRUE(SysopScreenShows(door, "Enter Choice >>>")) << SysopRows(door);
    door.WriteSysop("Q\r");
  } else {
    ToMenu(door);
    if (testing::Test::HasFatalFailure()) return;
    door.WriteCaller("Q\r");
    EXPECT_TRUE(door.WaitFor(Stream::kCaller, "Now Returning to BBS")) << door.Unread(Stream::kCaller);
  }
  EXPECT_EQ(door.WaitExit(), ExitedWith(0)) << SysopRows(door);
  if (local) {
    EXPECT_EQ(door.Output(Stream::kCaller), "");
  }
  EXPECT_FALSE(fs::exists(examples.Path("door.ERR"))) << ReadFile(examples.Path("door.ERR"));
  // The bulletins of the quit are where the configuration puts them.
  const bool local_start = argument == "LOCAL";
  for (const std::string& bulletin : {local_start ? std::string("BRTR.BBS") : LineOf(examples.Path(argument), 6),
                                      local_start ? std::string("BRTR.SCR") : LineOf(examples.Path(argument), 7)}) {
    EXPECT_TRUE(fs::exists(examples.Path(bulletin))) << bulletin;
  }
}

TEST(ExamplesE2e, EachExampleConfigurationReachesTheMenuAndQuits) {
  const std::vector<std::string> arguments = ExampleArguments();
  for (const auto& [argument, caller] : kCallers) {
    EXPECT_NE(std::find(arguments.begin(), arguments.end(), argument), arguments.end())
        << argument << " is missing from " << kExamples;
  }
  for (const std::string& argument : arguments) {
    SCOPED_TRACE(argument);
    VisitWithExample(argument);
  }
}

// A caller on a plain TCP connection to 127.0.0.1:`port`, reading the door's bytes as they
// come (telnet commands included).
class SocketCaller {
 public:
  explicit SocketCaller(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    if (fd_ >= 0) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~SocketCaller() {
    if (fd_ >= 0) ::close(fd_);
  }
  SocketCaller(const SocketCaller&) = delete;
  SocketCaller& operator=(const SocketCaller&) = delete;

  bool Connected() const { return fd_ >= 0; }
  bool Type(std::string_view keys) { return ::write(fd_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size()); }
  // Reads until `needle` has come; false when the connection closed or the guard ran out first.
  bool Receive(PtyProcess& door, std::string_view needle) {
    return ReadWhile(door, [&] { return received.find(needle) == std::string::npos; });
  }
  // Reads until the door closes the connection; false when the guard runs out first.
  bool ReceiveToEnd(PtyProcess& door) {
    return ReadWhile(door, [&] { return !closed_; });
  }

  std::string received;

 private:
  template <typename More>
  bool ReadWhile(PtyProcess& door, const More& more) {
    while (more()) {
      if (closed_ || !door.WaitRound(PtyProcess::kGuard, fd_)) return false;
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<std::size_t>(n));
      if (n == 0) closed_ = true;
    }
    return true;
  }

  int fd_ = -1;
  bool closed_ = false;
};

TEST(ExamplesE2e, TelnetCallHandsTheDoorOneCallThatItNegotiates) {
  constexpr const char* kPython = "/usr/bin/python3";
  if (::access(kPython, X_OK) != 0) GTEST_SKIP() << kPython << " is not installed (Debian package python3)";
  ExampleDir examples;
  ProcessOptions options;
  options.argv = {examples.Path("telnet-call.py").string(), "-p", "0", "door.cfg"};
  options.work_dir = examples.dir.path();
  options.env = {{"BARTERAMA", BARTERAMA_BINARY}};
  PtyProcess door(options);

  const std::string waiting = "Waiting for one call: telnet localhost ";
  ASSERT_TRUE(door.WaitFor(Stream::kSysop, waiting)) << door.Output(Stream::kSysop);
  const std::optional<std::string> port = door.ReadUntil(Stream::kSysop, "\r\n");
  ASSERT_TRUE(port) << door.Output(Stream::kSysop);
  SocketCaller caller(std::stoi(*port));
  ASSERT_TRUE(caller.Connected()) << "no call to port " << *port;

  ASSERT_TRUE(caller.Receive(door, " to continue <--")) << caller.received << SysopRows(door);
  // The door's own telnet offer comes first: character mode with its echo, 8-bit data.
  EXPECT_TRUE(caller.received.starts_with("\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03\xff\xfb\x00\xff\xfd\x00"))
      << caller.received;
  // The door's screen for the sysop is the script's terminal.
  EXPECT_TRUE(SysopScreenShows(door, " to continue <--")) << SysopRows(door);
  EXPECT_TRUE(SysopRow(door, 24).starts_with(" John Q. Public")) << SysopRows(door);

  ASSERT_TRUE(caller.Type("\r\n"));
  ASSERT_TRUE(caller.Receive(door, "Enter Choice >>>")) << caller.received;
  ASSERT_TRUE(caller.Type("Q\r\n"));
  EXPECT_TRUE(caller.Receive(door, "Now Returning to BBS")) << caller.received;
  EXPECT_EQ(door.WaitExit(), ExitedWith(0)) << SysopRows(door);
  // The door held the only copy of the call: its end closes the connection.
  EXPECT_TRUE(caller.ReceiveToEnd(door));
}

// What `command` prints on standard output and error, and its exit status.
struct CommandResult {
  std::string output;
  int status = -1;
};
CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  result.status = ::pclose(pipe);
  return result;
}

std::vector<fs::path> ExamplesEndingIn(const std::vector<std::string>& extensions) {
  std::vector<fs::path> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(kExamples)) {
    if (std::find(extensions.begin(), extensions.end(), entry.path().extension()) != extensions.end()) {
      found.push_back(entry.path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(ExamplesE2e, EveryExampleScriptIsShellThatShReadsAndIsExecutable) {
  const std::vector<fs::path> scripts = ExamplesEndingIn({".sh"});
  ASSERT_FALSE(scripts.empty()) << "no *.sh in " << kExamples;
  for (const fs::path& script : scripts) {
    SCOPED_TRACE(script.filename().string());
    std::ifstream in(script);
    std::string first;
    std::getline(in, first);
    // inetd, systemd and getty start the script itself, so it must say which shell reads it.
    EXPECT_EQ(first, "#!/bin/sh");
    EXPECT_EQ(::access(script.c_str(), X_OK), 0) << "not executable";
    const CommandResult syntax = RunCommand("/bin/sh -n '" + script.string() + "'");
    EXPECT_EQ(syntax.status, 0) << syntax.output;
  }
}

TEST(ExamplesE2e, TheSystemdUnitsVerify) {
  constexpr const char* kAnalyze = "/usr/bin/systemd-analyze";
  if (::access(kAnalyze, X_OK) != 0) GTEST_SKIP() << kAnalyze << " is not installed (Debian package systemd)";
  const std::vector<fs::path> units = ExamplesEndingIn({".socket", ".service"});
  ASSERT_FALSE(units.empty()) << "no systemd units in " << kExamples;
  // The units name the installed door; here it is the built one, which verify requires to exist.
  TempDir scratch;
  std::string files;
  for (const fs::path& unit : units) {
    std::string text = ReadFile(unit);
    for (std::size_t at; (at = text.find("/usr/bin/barterama")) != std::string::npos;) {
      text.replace(at, std::string_view("/usr/bin/barterama").size(), BARTERAMA_BINARY);
    }
    const fs::path copy = fs::path(scratch.path()) / unit.filename();
    std::ofstream(copy) << text;
    files += " '" + copy.string() + "'";
  }
  const CommandResult verify = RunCommand(std::string(kAnalyze) + " verify --man=no" + files);
  EXPECT_EQ(verify.status, 0) << verify.output;
  // verify warns of an unknown key without failing; in the examples every key is one it knows.
  EXPECT_EQ(verify.output.find("Unknown"), std::string::npos) << verify.output;
}

}  // namespace
}  // namespace brtr::test
