// Tests of the console's frames, its directory, --list and --attach.
#include "console/console.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/visit.h"

namespace brtr::console {
namespace {

// Four frames are joined into one stream, fed in slices of each size and drained after every
// slice. A frame whose bytes are still arriving has to stay inside the reader until a later Feed
// completes it.
TEST(ConsoleFrames, ComeOutWholeHoweverTheStreamIsSplit) {
  // The three key bytes are given with their length, since the zero byte in the middle would
  // otherwise end the string after the a.
  const std::string stream = Frame(frame::kAttach, "25 80") + Frame(frame::kKeys, std::string("a\0b", 3)) +
                             Frame(frame::kInfo, "") + Frame(frame::kDraw, std::string(70000, 'x'));
  // Slices of 1 cut through every header and body, slices of 4096 spread the 70000-byte frame over
  // at least 18 feeds, and stream.size() delivers all four frames in a single Feed.
  for (const std::size_t split : {std::size_t{1}, std::size_t{3}, std::size_t{5}, std::size_t{4096}, stream.size()}) {
    SCOPED_TRACE(split);
    FrameReader reader;
    std::vector<std::pair<char, std::string>> frames;
    for (std::size_t at = 0; at < stream.size(); at += split) {
      reader.Feed(std::string_view(stream).substr(at, split));
      while (auto frame = reader.Next()) frames.push_back(*frame);
    }
    // This has to be an ASSERT, because the indexes below would run past the end if a frame were
    // lost.
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0], (std::pair<char, std::string>{frame::kAttach, "25 80"}));
    EXPECT_EQ(frames[1], (std::pair<char, std::string>{frame::kKeys, std::string("a\0b", 3)}));
    EXPECT_EQ(frames[2], (std::pair<char, std::string>{frame::kInfo, ""}));
    EXPECT_EQ(frames[3].second.size(), 70000u);
    EXPECT_FALSE(reader.Broken());
  }
}

TEST(ConsoleFrames, ALengthNoPeerSendsMarksThePeerBroken) {
  FrameReader reader;
  // One kind byte and four length bytes. In either byte order the length is above two thousand
  // million, so the reader has to refuse it from the header alone instead of waiting for that many
  // bytes.
  reader.Feed(std::string("K\xff\xff\xff\x7f", 5));
  EXPECT_EQ(reader.Next(), std::nullopt);
  EXPECT_TRUE(reader.Broken());
  // Nothing more comes out of it, whatever follows.
  reader.Feed(Frame(frame::kKeys, "x"));
  EXPECT_EQ(reader.Next(), std::nullopt);
}

TEST(ConsoleSizes, OnlyTwoPlainNumbersInReason) {
  struct Case {
    const char* text;
    std::optional<std::pair<int, int>> size;
  };
  // 1 and 1000 are accepted and 0 and 99999 are refused. The exact upper limit is not pinned down
  // here.
  const Case cases[] = {
      {"25 80", std::pair{25, 80}}, {"1 1", std::pair{1, 1}}, {"1000 1000", std::pair{1000, 1000}},
      {"0 80", std::nullopt},       {"25", std::nullopt},     {"25 80 1", std::nullopt},
      {"-25 80", std::nullopt},     {"25 x", std::nullopt},   {"99999 80", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseSize(c.text), c.size);
  }
}

TEST(ConsoleDirectory, IsTheUsersRuntimeDirectoryOrOneOfItsOwnInTmp) {
  EXPECT_EQ(Directory([](const char* name) -> const char* {
              // The lookup function stands in for getenv and returns nullptr for an unset name, so
              // the test need not touch the process environment.
              return std::string_view(name) == "XDG_RUNTIME_DIR" ? "/run/user/1000" : nullptr;
            }),
            "/run/user/1000/barterama");
  EXPECT_EQ(Directory([](const char*) -> const char* { return nullptr; }), "/tmp/barterama-" + std::to_string(::geteuid()));
  // A relative runtime directory is not taken.
  EXPECT_EQ(Directory([](const char*) -> const char* { return "relative"; }), "/tmp/barterama-" + std::to_string(::geteuid()));
  EXPECT_EQ(SocketPath("/run/user/1000/barterama", 4242), "/run/user/1000/barterama/4242");
}

TEST(ConsoleDirectory, MustBeTheUsersAloneAndIsMadeSo) {
  test::TempDir temp;
  const std::string dir = temp.path() + "/barterama";
  // CheckDirectory returns nullopt when the directory is acceptable and otherwise a text with the
  // reason, so EXPECT_NE against nullopt means refused.
  EXPECT_NE(CheckDirectory(dir, /*create=*/false), std::nullopt) << "not there, not made";
  EXPECT_EQ(CheckDirectory(dir, /*create=*/true), std::nullopt);
  struct stat st {};
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(CheckDirectory(dir, false), std::nullopt);

  // The mode is refused even with create set: an existing directory is judged, not repaired. It
  // goes back to 0700 afterwards so that the link test below cannot fail on the mode instead.
  ASSERT_EQ(::chmod(dir.c_str(), 0750), 0);
  const std::optional<std::string> open = CheckDirectory(dir, true);
  ASSERT_TRUE(open);
  EXPECT_NE(open->find("mode 0750"), std::string::npos) << *open;
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);

  const std::string link = temp.path() + "/link";
  ASSERT_EQ(::symlink(dir.c_str(), link.c_str()), 0);
  EXPECT_NE(CheckDirectory(link, true), std::nullopt) << "a link could lead anywhere";
  const std::string file = temp.path() + "/file";
  // A failed creat returns -1 and close(-1) fails as well, so the one assertion covers both calls.
  ASSERT_EQ(::close(::creat(file.c_str(), 0600)), 0);
  EXPECT_NE(CheckDirectory(file, true), std::nullopt);

  // Giving a directory to another user needs root, so for other users this part is passed over.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    const std::optional<std::string> other = CheckDirectory(dir, true);
    ASSERT_TRUE(other);
    EXPECT_NE(other->find("another user"), std::string::npos) << *other;
  }
}

}  // namespace
}  // namespace brtr::console

// --attach hands its terminal only to a visit of its own user: a visit of another user (root
// attaching) is told by frames and never holds the root's terminal.
TEST(ConsolePeer, IsOwnUserOnlyWhenTheOtherEndRunsAsThisUser) {
  int pair[2];
  // Both ends are made by this process, so the peer's user is its own.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  EXPECT_TRUE(brtr::console::PeerIsOwnUser(pair[0]));
  ::close(pair[0]);
  ::close(pair[1]);

  if (::geteuid() != 0) GTEST_SKIP() << "another user's end needs root to make";
  // The other end: a child that becomes another user and connects back through a socket
  // file in a directory it may use.
  char dir[] = "/tmp/brtr-peer-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  // mkdtemp makes the directory for its owner alone, and the child could not reach the socket file
  // in it after changing user.
  ASSERT_EQ(::chmod(dir, 0777), 0);
  const std::string path = std::string(dir) + "/s";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy includes the closing zero: 23 characters and one more, well within sun_path.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
  // The socket listens before the fork, so the child's connect cannot come too early. It waits in
  // the queue until accept.
  ASSERT_EQ(::listen(listener, 1), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group has to change first, because after setuid the child no longer has the right to
    // change it. Exit codes 2 and 3 tell which step failed, and _exit keeps the child from running
    // the test program's own exit handlers.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
    // The read blocks until the parent closes its end, so the child is still alive while its user
    // is being checked.
    char byte;
    (void)::read(fd, &byte, 1);
    ::_exit(0);
  }
  const int accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  EXPECT_FALSE(brtr::console::PeerIsOwnUser(accepted));
  ::close(accepted);
  // The accepted end is closed before this wait; the other way round, parent and child would wait
  // for each other.
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(listener);
  ::unlink(path.c_str());
  ::rmdir(dir);
}
