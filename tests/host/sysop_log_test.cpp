// Tests of the sysop's log: syslog, and standard error kept or not as the caller's line is.
#include "host/sysop_log.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace brtr {
namespace {

// Checks which log lines reach standard error, when, and in what form. A test builds a SysopLog
// from an environment lookup and a descriptor standing in for standard error, hands it lines with
// Note, then calls WriteKept and reads the other end of that descriptor. Nothing may arrive
// between the two calls, and a second WriteKept adds nothing. The map behind the lookup is shared
// by its copies, so the pointers it returns last as long as one copy does.
EnvLookup Env(std::map<std::string, std::string> vars) {
  auto shared = std::make_shared<const std::map<std::string, std::string>>(std::move(vars));
  return [shared](const char* name) -> const char* {
    const auto it = shared->find(name);
    return it == shared->end() ? nullptr : it->second.c_str();
  };
}

// What arrived on a descriptor, without waiting.
std::string Arrived(int fd) {
  // The descriptor must be non-blocking: the writing end is still open, so once the data runs out
  // a blocking read would hang here instead of failing and ending the loop.
  std::string got;
  char chunk[512];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) got.append(chunk, static_cast<std::size_t>(n));
  return got;
}

// Standard error as a socket, like the caller's socket that inetd makes descriptors 0, 1 and 2.
struct ErrorSocket {
  // The duplicate has another number but refers to the same socket, so a log that compared
  // descriptor numbers alone would fail the cases that use it.
  ErrorSocket() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    error = fds[0];
    reader = fds[1];
    ::fcntl(reader, F_SETFL, O_NONBLOCK);
    same = ::dup(error);
  }
  ~ErrorSocket() {
    ::close(error);
    ::close(reader);
    ::close(same);
  }
  int error = -1;
  int reader = -1;
  int same = -1;  // another descriptor of the same socket
};

TEST(SysopLog, TheLineGoesToStandardErrorUnlessThatIsTheCallersLine) {
  ErrorSocket err;
  ErrorSocket other;
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    int caller_handle;
    bool written;
  };
  // The handle is -1 where the caller is named by the environment or not at all; the last case
  // does the reverse, with an empty environment and the handle passed to Note.
  const Case cases[] = {
      {"no line named", {}, -1, true},
      {"the caller on another socket", {{"BRTR_COM1", "telnet:" + std::to_string(other.error)}}, -1, true},
      {"the caller on stdio", {{"BRTR_COM3", "stdio"}}, -1, false},
      {"fd 2 is the caller's socket by BRTR_COMn", {{"BRTR_COM2", "fd:" + std::to_string(err.same)}}, -1, false},
      {"... by telnet:N", {{"BRTR_COM1", "telnet:" + std::to_string(err.same)}}, -1, false},
      {"fd 2 is the DOOR32.SYS handle", {}, err.same, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SysopLog log(Env(c.env), err.error);
    log.Note("ERROR 53 (File not found): DOOR.SYS: No such file or directory", c.caller_handle);
    EXPECT_EQ(Arrived(err.reader), "") << "nothing before the terminal is put back";
    log.WriteKept();
    EXPECT_EQ(Arrived(err.reader),
              c.written ? "barterama: ERROR 53 (File not found): DOOR.SYS: No such file or directory\n" : "");
    log.WriteKept();
    EXPECT_EQ(Arrived(err.reader), "") << "each line once";
  }
}

TEST(SysopLog, StandardErrorOnTheCallersPtyByPathGetsNothing) {
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  // Here the variable holds the pty's path rather than a descriptor, so the match has to be made
  // between that path and the open slave.
  SysopLog log(Env({{"BRTR_COM1", name}}), slave);
  log.Note("ERROR 57 (Device I/O error)", -1);
  log.WriteKept();
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  EXPECT_EQ(Arrived(master), "");
  ::close(master);
  ::close(slave);
}

TEST(SysopLog, BytesOfAPathThatATerminalWouldObeyAreShownAsEscapes) {
  ErrorSocket err;
  SysopLog log(Env({}), err.error);
  using namespace std::string_literals;
  // The s suffix keeps the NUL inside the text; as a plain C string it would end there and the
  // bytes after it would go untested.
  log.Note("ERROR 53 (File not found): Evil\x1b[2J\x07\\\0\xe9.SYS"s, -1);
  log.Note("ERROR 64 (Bad file name specified): " + std::string(5000, 'x'), -1);
  log.WriteKept();
  const std::string got = Arrived(err.reader);
  const std::string first = "barterama: ERROR 53 (File not found): Evil\\x1b[2J\\x07\\x5c\\x00\\xe9.SYS\n";
  // A fatal check, because the substr below throws if the output is shorter than the first line.
  ASSERT_TRUE(got.starts_with(first)) << got.substr(0, 200);
  const std::string second = got.substr(first.size());
  // The prefix is 11 characters, the kept text 1024, the dots 3 and the newline 1, so 1039 in all.
  EXPECT_EQ(second.size(), std::string("barterama: ").size() + 1024 + 3 + 1);
  EXPECT_TRUE(second.ends_with("xxx...\n"));
}

}  // namespace
}  // namespace brtr
