// The door's end of a telnet connection: the client's commands taken out of what it sends, and
// its option requests answered.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace brtr {

// Bytes may arrive split anywhere, so the state is kept between calls.
//
// The door asks to echo (ECHO) and to go without go-aheads (SGA) itself, for the client to go
// without them too, and for 8-bit data both ways (BINARY); a client that agrees is in
// character mode without local echo. Every other option is refused, once; only a timing mark
// is refused every time it is asked for, since the client waits for that answer. Each side of
// an option follows RFC 1143's Q method without its queue: the door replies only when the
// option's state changes or when it first turns a request down, so an answer to the door's
// own request, or a request repeated, never brings another reply, and two ends can never
// answer each other for ever.
class TelnetSession {
 public:
  // The door's requests, sent once when the line opens.
  std::string Offer();

  // The caller's data bytes go to `data`; answers to the client go to `replies`.
  void Feed(const unsigned char* raw, std::size_t size, std::string& data, std::string& replies);

 private:
  enum class Input { kData, kCommand, kOption, kSubnegotiation, kSubnegotiationCommand };
  enum class State : unsigned char { kOff, kOn, kAsked };
  enum Side { kOurs, kTheirs };
  struct Option {
    State state = State::kOff;
    bool refused = false;  // a request for it was turned down, so the next is ignored
  };

  static void Command(std::string& out, unsigned char verb, unsigned char option);
  static bool Wanted(Side side, unsigned char option);
  void Data(unsigned char b, std::string& data);
  void Request(unsigned char verb, unsigned char option, std::string& replies);

  Input input_ = Input::kData;
  unsigned char verb_ = 0;
  bool after_cr_ = false;
  std::array<Option, 256> ours_{};
  std::array<Option, 256> theirs_{};
};

}  // namespace brtr
