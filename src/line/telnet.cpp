// The door's telnet server: its offer, the client's commands filtered out, and the answers.
#include "line/telnet.h"

namespace brtr {
namespace {

constexpr unsigned char kIac = 255;
constexpr unsigned char kDont = 254;
constexpr unsigned char kDo = 253;
constexpr unsigned char kWont = 252;
constexpr unsigned char kWill = 251;
constexpr unsigned char kSb = 250;
constexpr unsigned char kSe = 240;
constexpr unsigned char kBinary = 0;
constexpr unsigned char kEcho = 1;
constexpr unsigned char kSga = 3;
constexpr unsigned char kTimingMark = 6;

}  // namespace

std::string TelnetSession::Offer() {
  std::string offer;
  for (const unsigned char option : {kEcho, kSga, kBinary}) {
    ours_[option].state = State::kAsked;
    Command(offer, kWill, option);
    if (Wanted(kTheirs, option)) {
      theirs_[option].state = State::kAsked;
      Command(offer, kDo, option);
    }
  }
  return offer;
}

void TelnetSession::Feed(const unsigned char* raw, std::size_t size, std::string& data,
                         std::string& replies) {
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char b = raw[i];
    switch (input_) {
      case Input::kData:
        if (b == kIac) {
          input_ = Input::kCommand;
        } else {
          Data(b, data);
        }
        break;
      case Input::kCommand:
        if (b == kIac) {
          Data(b, data);
          input_ = Input::kData;
        } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
          verb_ = b;
          input_ = Input::kOption;
        } else if (b == kSb) {
          input_ = Input::kSubnegotiation;
        } else {
          input_ = Input::kData;
        }
        break;
      case Input::kOption:
        Request(verb_, b, replies);
        input_ = Input::kData;
        break;
      case Input::kSubnegotiation:
        if (b == kIac) input_ = Input::kSubnegotiationCommand;
        break;
      case Input::kSubnegotiationCommand:
        // IAC SE ends the subnegotiation; IAC IAC is a data byte inside it.
        input_ = b == kSe ? Input::kData : Input::kSubnegotiation;
        break;
    }
  }
}

void TelnetSession::Command(std::string& out, unsigned char verb, unsigned char option) {
  out.push_back(static_cast<char>(kIac));
  out.push_back(static_cast<char>(verb));
  out.push_back(static_cast<char>(option));
}

bool TelnetSession::Wanted(Side side, unsigned char option) {
  if (side == kOurs) return option == kEcho || option == kSga || option == kBinary;
  return option == kSga || option == kBinary;
}

// A telnet client ends a line with CR NUL or CR LF, and in binary mode often CR alone; the
// door takes CR as Enter, so the byte after it is no key of its own.
void TelnetSession::Data(unsigned char b, std::string& data) {
  const bool after_cr = after_cr_;
  after_cr_ = b == '\r';
  if (after_cr && (b == '\0' || b == '\n')) return;
  data.push_back(static_cast<char>(b));
}

// WILL/WONT speak of the client's side of an option, DO/DONT of the door's.
void TelnetSession::Request(unsigned char verb, unsigned char option, std::string& replies) {
  const Side side = verb == kWill || verb == kWont ? kTheirs : kOurs;
  const bool enable = verb == kWill || verb == kDo;
  const unsigned char yes = side == kOurs ? kWill : kDo;
  const unsigned char no = side == kOurs ? kWont : kDont;
  Option& o = side == kOurs ? ours_[option] : theirs_[option];
  switch (o.state) {
    case State::kAsked:
      // The answer to the door's own request: nothing to say back.
      o.state = enable ? State::kOn : State::kOff;
      return;
    case State::kOn:
      if (enable) return;
      o.state = State::kOff;
      Command(replies, no, option);
      return;
    case State::kOff:
      if (!enable) return;
      if (Wanted(side, option)) {
        o.state = State::kOn;
        Command(replies, yes, option);
      } else if (!o.refused || (side == kOurs && option == kTimingMark)) {
        // A client that asks for a timing mark throws its output away until the answer
        // comes, so that request is answered every time.
        o.refused = true;
        Command(replies, no, option);
      }
      return;
  }
}

}  // namespace brtr
