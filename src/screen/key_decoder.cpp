// The sysop's key decoder: escape sequences to PC keys, fed bytes and the time.
#include "screen/key_decoder.h"

#include <array>
#include <string_view>

#include "screen/cp437.h"

namespace brtr {

namespace {

constexpr std::uint8_t kEsc = 27;

// Longest sequence kept byte by byte; anything longer is only tracked to its end.
constexpr std::size_t kMaxSequence = 16;

struct Sequence {
  std::string_view bytes;
  PcKey key;
};

constexpr PcKey Ext(std::uint8_t scan_code) { return PcKey{0, scan_code, 0}; }

// Every escape sequence the door knows: xterm, VT220/rxvt and the Linux console.
// The modified forms (ESC [ 1 ; m X, ESC [ n ; m ~) are looked up here by their plain form.
constexpr std::array kSequences = {
    Sequence{"\x1b[A", Ext(scan::kUp)},
    Sequence{"\x1b[B", Ext(scan::kDown)},
    Sequence{"\x1b[C", Ext(scan::kRight)},
    Sequence{"\x1b[D", Ext(scan::kLeft)},
    Sequence{"\x1bOA", Ext(scan::kUp)},
    Sequence{"\x1bOB", Ext(scan::kDown)},
    Sequence{"\x1bOC", Ext(scan::kRight)},
    Sequence{"\x1bOD", Ext(scan::kLeft)},
    Sequence{"\x1b[H", Ext(scan::kHome)},
    Sequence{"\x1b[F", Ext(scan::kEnd)},
    Sequence{"\x1bOH", Ext(scan::kHome)},
    Sequence{"\x1bOF", Ext(scan::kEnd)},
    Sequence{"\x1b[1~", Ext(scan::kHome)},
    Sequence{"\x1b[4~", Ext(scan::kEnd)},
    Sequence{"\x1b[7~", Ext(scan::kHome)},
    Sequence{"\x1b[8~", Ext(scan::kEnd)},
    Sequence{"\x1b[2~", Ext(scan::kInsert)},
    Sequence{"\x1b[3~", Ext(scan::kDelete)},
    Sequence{"\x1b[5~", Ext(scan::kPageUp)},
    Sequence{"\x1b[6~", Ext(scan::kPageDown)},
    Sequence{"\x1bOP", Ext(scan::kF1)},
    Sequence{"\x1bOQ", Ext(scan::kF1 + 1)},
    Sequence{"\x1bOR", Ext(scan::kF1 + 2)},
    Sequence{"\x1bOS", Ext(scan::kF1 + 3)},
    Sequence{"\x1b[11~", Ext(scan::kF1)},
    Sequence{"\x1b[12~", Ext(scan::kF1 + 1)},
    Sequence{"\x1b[13~", Ext(scan::kF1 + 2)},
    Sequence{"\x1b[14~", Ext(scan::kF1 + 3)},
    Sequence{"\x1b[[A", Ext(scan::kF1)},
    Sequence{"\x1b[[B", Ext(scan::kF1 + 1)},
    Sequence{"\x1b[[C", Ext(scan::kF1 + 2)},
    Sequence{"\x1b[[D", Ext(scan::kF1 + 3)},
    Sequence{"\x1b[[E", Ext(scan::kF1 + 4)},
    Sequence{"\x1b[15~", Ext(scan::kF1 + 4)},
    Sequence{"\x1b[17~", Ext(scan::kF1 + 5)},
    Sequence{"\x1b[18~", Ext(scan::kF1 + 6)},
    Sequence{"\x1b[19~", Ext(scan::kF1 + 7)},
    Sequence{"\x1b[20~", Ext(scan::kF1 + 8)},
    Sequence{"\x1b[21~", Ext(scan::kF1 + 9)},
    Sequence{"\x1b[23~", Ext(scan::kF11)},
    Sequence{"\x1b[24~", Ext(scan::kF12)},
};

constexpr bool NoDuplicates() {
  for (std::size_t i = 0; i < kSequences.size(); ++i) {
    for (std::size_t j = i + 1; j < kSequences.size(); ++j) {
      if (kSequences[i].bytes == kSequences[j].bytes) return false;
    }
  }
  return true;
}
static_assert(NoDuplicates(), "a sequence is listed twice");

std::optional<PcKey> Lookup(std::string_view bytes) {
  for (const Sequence& sequence : kSequences) {
    if (sequence.bytes == bytes) return sequence.key;
  }
  return std::nullopt;
}

// PC scan codes of the letter keys, 'A' to 'Z', as Alt+letter reports them.
constexpr std::array<std::uint8_t, 26> kLetterScans = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,
};

// Alt+key as the terminal sends it, ESC then the key. An upper-case letter means Shift
// or Caps Lock; the terminal cannot tell which, so it is always reported as Left Shift.
std::optional<PcKey> AltKey(std::uint8_t ch) {
  if (ch >= 'a' && ch <= 'z') return PcKey{0, kLetterScans[ch - 'a'], shift::kAlt};
  if (ch >= 'A' && ch <= 'Z') {
    return PcKey{0, kLetterScans[ch - 'A'],
                 static_cast<std::uint8_t>(shift::kAlt | shift::kLeftShift)};
  }
  // Alt+1..Alt+9 are scans 120..128, Alt+0 is 129.
  if (ch >= '1' && ch <= '9') {
    return PcKey{0, static_cast<std::uint8_t>(120 + ch - '1'), shift::kAlt};
  }
  if (ch == '0') return PcKey{0, 129, shift::kAlt};
  return std::nullopt;
}

bool IsParameter(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x3F; }
bool IsFinal(std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }

// A decimal parameter of a few digits; nullopt for anything else.
std::optional<int> Number(std::string_view text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// xterm's modifier parameter: 1 + Shift (1) + Alt (2) + Ctrl (4).
std::optional<std::uint8_t> ModifierFlags(std::string_view text) {
  std::optional<int> m = Number(text);
  if (!m || *m < 1 || *m > 8) return std::nullopt;
  int bits = *m - 1;
  std::uint8_t flags = 0;
  if (bits & 1) flags |= shift::kLeftShift;
  if (bits & 2) flags |= shift::kAlt;
  if (bits & 4) flags |= shift::kCtrl;
  return flags;
}

// A known key with xterm's modifier: ESC [ 1 ; m X, ESC [ n ; m ~, or ESC O m X.
std::optional<PcKey> ModifiedKey(std::string_view sequence) {
  const bool csi = sequence[1] == '[';
  const char final_byte = sequence.back();
  std::string_view params = sequence.substr(2, sequence.size() - 3);
  std::string_view first;
  std::string_view modifier = params;
  if (std::size_t semicolon = params.find(';'); semicolon != std::string_view::npos) {
    first = params.substr(0, semicolon);
    modifier = params.substr(semicolon + 1);
  } else if (csi) {
    return std::nullopt;
  }
  std::optional<std::uint8_t> flags = ModifierFlags(modifier);
  if (!flags) return std::nullopt;

  std::optional<PcKey> key;
  if (csi && final_byte == '~') {
    if (!Number(first)) return std::nullopt;
    std::string plain = "\x1b[";
    plain += first;
    plain += '~';
    key = Lookup(plain);
  } else if (first.empty() || first == "1") {
    const char csi_form[] = {'\x1b', '[', final_byte};
    const char ss3_form[] = {'\x1b', 'O', final_byte};
    key = Lookup(std::string_view(csi_form, 3));
    if (!key) key = Lookup(std::string_view(ss3_form, 3));
  }
  if (!key) return std::nullopt;
  key->flags |= *flags;
  return key;
}

}  // namespace

void KeyDecoder::Feed(std::uint8_t byte, long long now_ms) {
  // A sequence whose time ran out is settled before this byte is looked at.
  Expire(now_ms);
  switch (stage_) {
    case Stage::kGround:
      FeedFresh(byte, now_ms);
      break;
    case Stage::kEscape:
      FeedEscape(byte, now_ms);
      break;
    case Stage::kCsi:
    case Stage::kConsole:
    case Stage::kSs3:
      FeedSequence(byte, now_ms);
      break;
  }
}

void KeyDecoder::Expire(long long now_ms) {
  if (stage_ == Stage::kGround) return;
  if (now_ms - pending_since_ms_ < kEscapeTimeoutMs) return;
  Settle();
}

std::optional<long long> KeyDecoder::Deadline() const {
  if (stage_ == Stage::kGround) return std::nullopt;
  return pending_since_ms_ + kEscapeTimeoutMs;
}

std::optional<PcKey> KeyDecoder::Next() {
  if (out_.empty()) return std::nullopt;
  PcKey key = out_.front();
  out_.pop_front();
  return key;
}

// A byte outside any sequence: the start of one, or typed text.
void KeyDecoder::FeedFresh(std::uint8_t byte, long long now_ms) {
  if (byte != kEsc) {
    if (const std::optional<PcKey> key = text_.Feed(byte)) Emit(*key);
    return;
  }
  text_.Reset();
  stage_ = Stage::kEscape;
  pending_.assign(1, static_cast<char>(kEsc));
  overlong_ = false;
  pending_since_ms_ = now_ms;
}

std::optional<PcKey> TypedText::Feed(std::uint8_t byte) {
  const std::optional<char32_t> code = utf8_.Feed(byte);
  if (!code || *code == 0) return std::nullopt;  // Ctrl-Space has no PC key
  // The Backspace key of a Linux terminal.
  if (*code == 127) return CharKey(8);
  if (*code < 0x80) return CharKey(static_cast<std::uint8_t>(*code));
  if (const std::optional<std::uint8_t> pc = UnicodeToCp437(*code)) return CharKey(*pc);
  return std::nullopt;
}

// The byte after a lone ESC.
void KeyDecoder::FeedEscape(std::uint8_t byte, long long now_ms) {
  if (byte == '[') {
    Keep(byte);
    stage_ = Stage::kCsi;
    return;
  }
  if (byte == 'O') {
    Keep(byte);
    stage_ = Stage::kSs3;
    return;
  }
  if (byte == kEsc) {
    // The first ESC was the Escape key; the second may begin a sequence.
    Emit(CharKey(kEsc));
    Reset();
    FeedFresh(byte, now_ms);
    return;
  }
  if (std::optional<PcKey> alt = AltKey(byte)) Emit(*alt);
  // ESC with any other byte means no PC key: both are dropped.
  Reset();
}

// A byte inside ESC [, ESC [ [ or ESC O.
void KeyDecoder::FeedSequence(std::uint8_t byte, long long now_ms) {
  if (stage_ == Stage::kCsi && byte == '[' && pending_.size() == 2) {
    Keep(byte);
    stage_ = Stage::kConsole;
    return;
  }
  // ESC [ takes any parameter and intermediate bytes; ESC O only digits and ';'.
  const bool goes_on = stage_ == Stage::kCsi ? IsParameter(byte)
                       : stage_ == Stage::kSs3 ? (byte >= '0' && byte <= '9') || byte == ';'
                                               : false;
  if (goes_on) {
    Keep(byte);
    return;
  }
  if (IsFinal(byte)) {
    Keep(byte);
    Complete();
    return;
  }
  // A control character, DEL or a non-ASCII byte cannot go on a sequence: what came so far
  // is settled as if its time had run out, and the byte is typed on its own.
  Settle();
  FeedFresh(byte, now_ms);
}

void KeyDecoder::Keep(std::uint8_t byte) {
  if (overlong_) return;
  if (pending_.size() >= kMaxSequence) {
    // No known key is this long; keep only the fact, so endless input costs no memory.
    overlong_ = true;
    pending_.clear();
    return;
  }
  pending_.push_back(static_cast<char>(byte));
}

// A whole sequence has arrived. One that names no key (a terminal report, a paste marker)
// is swallowed whole, so its tail never shows up as typed letters.
void KeyDecoder::Complete() {
  if (!overlong_) {
    std::optional<PcKey> key = Lookup(pending_);
    if (!key && stage_ != Stage::kConsole) key = ModifiedKey(pending_);
    if (key) Emit(*key);
  }
  Reset();
}

// The time for the rest of a sequence ran out: a lone ESC was the Escape key, and ESC O
// alone was Alt with the O key; any other beginning of a sequence is dropped.
void KeyDecoder::Settle() {
  if (stage_ == Stage::kEscape) {
    Emit(CharKey(kEsc));
  } else if (stage_ == Stage::kSs3 && !overlong_ && pending_ == "\x1bO") {
    Emit(*AltKey('O'));
  }
  Reset();
}

void KeyDecoder::Reset() {
  stage_ = Stage::kGround;
  pending_.clear();
  overlong_ = false;
}

}  // namespace brtr
