// The telnet filter: the input's first byte seeds where the rest is split into reads. What the
// client sends gives the same data and the same answers however it is split (whole, byte by
// byte, or in the seeded pieces); each request gets at most one answer, never an agreement to
// an option the door does not do, and an option the door does not do is refused once at most
// (a timing mark excepted, as the client waits for each).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "fuzz_support.h"
#include "line/telnet.h"

namespace {

constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251;
constexpr unsigned char kBinary = 0, kEcho = 1, kSga = 3, kTimingMark = 6;

struct Heard {
  std::string data;
  std::string replies;
};

// The door's own side of an option (asked by DO/DONT) or the client's (WILL/WONT).
bool DoorDoes(bool ours, unsigned char option) {
  if (ours) return option == kEcho || option == kSga || option == kBinary;
  return option == kSga || option == kBinary;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint32_t seed = data[0];
  const unsigned char* raw = data + 1;
  const std::size_t length = size - 1;

  Heard whole;
  brtr::TelnetSession one;
  const std::string offer = one.Offer();
  one.Feed(raw, length, whole.data, whole.replies);
  FUZZ_CHECK(whole.data.size() <= length);

  Heard pieces;
  brtr::TelnetSession two;
  FUZZ_CHECK(two.Offer() == offer);
  for (std::size_t at = 0; at < length;) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t piece = std::min<std::size_t>(length - at, 1 + (seed >> 16) % 7);
    two.Feed(raw + at, piece, pieces.data, pieces.replies);
    at += piece;
  }
  FUZZ_CHECK(pieces.data == whole.data);
  FUZZ_CHECK(pieces.replies == whole.replies);

  // Byte by byte, each answer is seen with the byte that brought it.
  Heard bytes;
  brtr::TelnetSession three;
  three.Offer();
  std::map<std::pair<bool, unsigned char>, int> refusals;
  for (std::size_t i = 0; i < length; ++i) {
    const std::size_t before = bytes.replies.size();
    three.Feed(raw + i, 1, bytes.data, bytes.replies);
    const std::string reply = bytes.replies.substr(before);
    if (reply.empty()) continue;
    // One answer of three bytes, to the option request this byte ended.
    FUZZ_CHECK(reply.size() == 3);
    FUZZ_CHECK(i >= 2);
    const auto verb = static_cast<unsigned char>(raw[i - 1]);
    const unsigned char option = raw[i];
    FUZZ_CHECK(static_cast<unsigned char>(raw[i - 2]) == kIac);
    FUZZ_CHECK(verb == kWill || verb == kWont || verb == kDo || verb == kDont);
    const bool ours = verb == kDo || verb == kDont;
    const auto answer = static_cast<unsigned char>(reply[1]);
    FUZZ_CHECK(static_cast<unsigned char>(reply[0]) == kIac);
    FUZZ_CHECK(static_cast<unsigned char>(reply[2]) == option);
    FUZZ_CHECK(ours ? (answer == kWill || answer == kWont) : (answer == kDo || answer == kDont));
    if (!DoorDoes(ours, option)) {
      FUZZ_CHECK(answer == kWont || answer == kDont);
      if (!(ours && option == kTimingMark)) FUZZ_CHECK(++refusals[std::make_pair(ours, option)] == 1);
    }
  }
  FUZZ_CHECK(bytes.data == whole.data);
  FUZZ_CHECK(bytes.replies == whole.replies);
  return 0;
}
