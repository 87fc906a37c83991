// FTS-0001 stored messages (one *.msg file each): the 190-byte header and the text after it,
// written by the door and read back from whatever a tosser or anyone else left in the area.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace brtr::ftn {

inline constexpr std::size_t kHeaderSize = 190;
// A message file larger than this is no message of the door's network, however it came.
inline constexpr std::size_t kMostMessageBytes = 256 * 1024;

// Message attributes of the header (FTS-0001).
namespace attribute {
inline constexpr std::uint16_t kPrivate = 0x0001;
inline constexpr std::uint16_t kSent = 0x0008;
inline constexpr std::uint16_t kLocal = 0x0100;
}  // namespace attribute

struct MessageHeader {
  std::string from;       // at most 35 bytes
  std::string to;         // at most 35 bytes
  std::string subject;    // at most 71 bytes
  std::string date_time;  // "DD Mon YY  HH:MM:SS", at most 19 bytes
  std::uint16_t times_read = 0;
  std::uint16_t dest_node = 0;
  std::uint16_t orig_node = 0;
  std::uint16_t cost = 0;
  std::uint16_t orig_net = 0;
  std::uint16_t dest_net = 0;
  std::uint16_t dest_zone = 0;
  std::uint16_t orig_zone = 0;
  std::uint16_t dest_point = 0;
  std::uint16_t orig_point = 0;
  std::uint16_t reply_to = 0;
  std::uint16_t attributes = 0;
  std::uint16_t next_reply = 0;
};

// A message split into its parts. Lines are without their line ends.
struct StoredMessage {
  MessageHeader header;
  std::string area;                   // an "AREA:" first line's tag, when there is one
  std::vector<std::string> kludges;   // ^A lines without the ^A ("MSGID: 21:1/100 0000002a")
  std::vector<std::string> text;      // the lines a person reads
  std::optional<std::string> tear;    // the tear line ("--- ..."), when there is one
  std::optional<std::string> origin;  // the origin line (" * Origin: ..."), when there is one
  std::vector<std::string> seen_by;   // each SEEN-BY line's list, after "SEEN-BY: "
  std::vector<std::string> path;      // each ^APATH line's list, after "PATH: "
};

// "25 Dec 26  14:03:27", the header's date and time.
std::string MessageDateText(const LocalTime& t);

// The message's bytes: the header, then the AREA line (if any), kludges, text, tear line and
// origin line, each ended by CR, then the SEEN-BY lines and the PATH kludges, and a NUL.
// Header texts longer than their fields are cut.
std::string MessageBytes(const StoredMessage& message);

// The message in `bytes`, or nothing when they cannot be one: fewer than the header's 190
// bytes or more than kMostMessageBytes. Every other input gives a message, each header text
// ending at its first NUL and never longer than its width less one; the text ends at the first NUL or at the end
// of the bytes; LF after CR and lone LF are taken as line ends too.
std::optional<StoredMessage> ReadStoredMessage(std::string_view bytes);

}  // namespace brtr::ftn
