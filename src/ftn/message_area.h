// The echomail area's directory of stored messages: numbered N.msg files, new ones written
// under a temporary name the tosser ignores and moved into place whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace brtr::ftn {

class MessageArea {
 public:
  // The directory `path`, relative to `base` unless absolute; a directory that cannot be
  // opened fails with path not found (76).
  MessageArea(const WorkDir& base, const std::string& path);

  // What one pass over the directory finds: the numbered messages (N.msg, the name in any
  // case), lowest first, each with the name it is read by, and the temporary names the door's
  // messages left.
  struct Message {
    std::uint64_t number = 0;
    std::string name;  // "N.msg", else "N.MSG"; empty when neither is there (another spelling)
  };
  struct Listing {
    std::vector<Message> messages;
    std::vector<std::string> temporaries;  // sorted
  };
  Listing List() const;
  // The numbers of the area's messages, lowest first.
  std::vector<std::uint64_t> Numbers() const;
  // Message N's bytes, at most `most` + 1 of them (so a larger file shows as one); nothing
  // when it is no regular file or cannot be read.
  std::optional<std::string> Read(std::uint64_t number, std::size_t most) const;
  // The same for a message of a listing, read by the name it was listed under.
  std::optional<std::string> Read(const Message& message, std::size_t most) const;

  // The temporary name of the door's message with this serial: no tosser opens it.
  static std::string TemporaryName(std::uint32_t serial);
  // The serial a temporary name was made with, or nothing for another name.
  static std::optional<std::uint32_t> SerialOf(std::string_view name);
  // The temporary names the door's messages left in the area.
  std::vector<std::string> Temporaries() const;
  std::optional<std::string> ReadTemporary(const std::string& name, std::size_t most) const;
  // Writes a message under a temporary name, flushed to disk.
  void WriteTemporary(const std::string& name, std::string_view bytes) const;
  // Gives the temporary message the next free number (above the highest, at least 2, as 1.msg
  // is the tosser's high-water mark) and drops the temporary name; the number it took.
  std::uint64_t Publish(const std::string& temporary) const;
  void Drop(const std::string& temporary) const;

 private:
  WorkDir dir_;
};

}  // namespace brtr::ftn
