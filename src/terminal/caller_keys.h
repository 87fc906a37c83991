// The caller's keys out of the bytes the line brings: Enter in any of its forms, the erase
// key, and the ANSI sequences of arrow and function keys left out.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/serial_line.h"

namespace brtr {

class CallerKeys {
 public:
  // The next key typed on the line, or nothing once its input is used up for now.
  std::optional<std::uint8_t> Next(SerialLine& line);

 private:
  // How far an ANSI sequence from the caller has come.
  enum class Sequence { kNone, kEscape, kCsi, kSs3 };
  Sequence sequence_ = Sequence::kNone;
  // The caller's last byte was a carriage return: a line feed after it is the same Enter.
  bool after_cr_ = false;
};

}  // namespace brtr
