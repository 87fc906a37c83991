// The three-board test net itself, with Debian's binkd and crashmail: a stored message entering
// at A reaches C through B, and what arrives twice is stored once. The echomail tests of the
// door stand on these hops.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/door_e2e.h"
#include "support/ftn_net_fixture.h"

namespace brtr::test {
namespace {

namespace fs = std::filesystem;

// A local echomail message of board A as a sysop's message editor leaves it in the area.
StoredMessage LocalMessageOfA(const std::string& serial, const std::string& body) {
  StoredMessage m;
  m.from = "Ann Able";
  m.to = "All";
  m.subject = "Bicycle";
  m.date_time = "25 Dec 26  12:00:00";
  m.orig_zone = 21;
  m.orig_net = 1;
  m.orig_node = 100;
  m.attributes = kAttrLocal;
  m.text = "\x01MSGID: 21:1/100 " + serial + "\r\x01PID: test\r" + body + "\r--- test\r * Origin: Board a (21:1/100)\r";
  return m;
}

// Puts a message into an area as a message writer must: above the highest number, under a name
// crashmail skips, then linked into place.
void PutMessage(const FtnBoard& board, int number, const StoredMessage& message) {
  const fs::path work = board.Area() / ("test" + std::to_string(number) + ".tmp");
  WriteFile(work, StoredMessageBytes(message));
  fs::create_hard_link(work, board.Area() / (std::to_string(number) + ".msg"));
  fs::remove(work);
}

using FtnNetE2e = FtnNetTest;

TEST_F(FtnNetE2e, AMessageOfAReachesCThroughBAndOneThatArrivesTwiceIsStoredOnce) {
  PutMessage(net().A(), 2, LocalMessageOfA("0000a001", "A red bicycle, hardly used."));
  ASSERT_EQ(net().Hop(net().A(), net().B()), "") << net().Log();
  ASSERT_EQ(net().B().Messages().size(), 1u) << net().Log();
  ASSERT_EQ(net().Poll(net().B(), net().C()), "") << net().Log();

  // Keep what reached C's inbound, to toss it a second time.
  const fs::path spare = net().Root() / "spare";
  fs::create_directory(spare);
  for (const fs::directory_entry& entry : fs::directory_iterator(net().C().Inbound())) {
    fs::copy_file(entry.path(), spare / entry.path().filename());
  }
  ASSERT_FALSE(fs::is_empty(spare)) << "nothing reached C:\n" << net().Log();
  ASSERT_EQ(net().Toss(net().C()), "") << net().Log();

  const std::vector<fs::path> on_c = net().C().Messages();
  ASSERT_EQ(on_c.size(), 1u) << net().Log();
  const std::optional<StoredMessage> got = ReadStoredMessage(on_c[0]);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->from, "Ann Able");
  EXPECT_EQ(got->to, "All");
  EXPECT_EQ(got->subject, "Bicycle");
  EXPECT_TRUE(got->text.starts_with("\x01MSGID: 21:1/100 0000a001\r")) << got->text;
  EXPECT_NE(got->text.find("\rA red bicycle, hardly used.\r"), std::string::npos) << got->text;
  EXPECT_NE(got->text.find("\r * Origin: Board a (21:1/100)\r"), std::string::npos) << got->text;
  EXPECT_NE(got->text.find("SEEN-BY: 1/100 101 102\r"), std::string::npos) << got->text;
  EXPECT_NE(got->text.find("\x01PATH: 1/100 101"), std::string::npos) << got->text;
  // A tossed message is no local one any more: crashmail never sends it out again from C.
  EXPECT_EQ(got->attributes & kAttrLocal, 0) << got->attributes;

  for (const fs::directory_entry& entry : fs::directory_iterator(spare)) {
    fs::copy_file(entry.path(), net().C().Inbound() / entry.path().filename());
  }
  ASSERT_EQ(net().Toss(net().C()), "") << net().Log();
  EXPECT_EQ(net().C().Messages().size(), 1u) << "a dupe was stored:\n" << net().Log();
  EXPECT_TRUE(net().C().BadMessages().empty());

  // Nothing comes back to A: B and C know by SEEN-BY that A has the message.
  ASSERT_EQ(net().Hop(net().C(), net().B()), "") << net().Log();
  ASSERT_EQ(net().Hop(net().B(), net().A()), "") << net().Log();
  EXPECT_EQ(net().A().Messages().size(), 1u) << net().Log();
  EXPECT_EQ(net().B().Messages().size(), 1u) << net().Log();
}

// The port picked for a board is taken before its binkd starts: the board gets another one, and
// its link reaches it there.
TEST(FtnNetStart, ABoardWhosePortIsTakenMeanwhileListensOnAnother) {
  const std::string missing = MissingFtnPrograms();
  if (!missing.empty()) GTEST_SKIP() << "needs binkd and crashmail; not installed: " << missing;
  TempDir root;
  FtnNet net(root.path());
  const int taken = net.B().port;
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(taken));
  const int one = 1;
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);

  EXPECT_EQ(net.Start(), "");
  EXPECT_NE(net.B().port, taken);
  EXPECT_EQ(net.ServerPids().size(), 3u);
  PutMessage(net.A(), 2, LocalMessageOfA("0000a002", "A lamp."));
  EXPECT_EQ(net.Hop(net.A(), net.B()), "") << net.Log();
  EXPECT_EQ(net.B().Messages().size(), 1u) << net.Log();
  EXPECT_EQ(net.Stop(), "");
  EXPECT_TRUE(net.ServerPids().empty());
  ::close(holder);
}

}  // namespace
}  // namespace brtr::test
