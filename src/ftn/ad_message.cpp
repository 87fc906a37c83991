// Builds the messages of ads and withdrawals, and sorts what the area holds into what the
// import may act on.
#include "ftn/ad_message.h"

#include "door/door.h"
#include "terminal/text.h"

namespace brtr::ftn {
namespace {

// Used only for a withdrawal's subject: "Withdrawn: " takes 11 of these characters, so at most 60
// of the category follow it.
constexpr std::size_t kSubjectWidth = 71;

// Only blanks count, and a field of nothing but blanks gives an empty string, which AdMessage
// relies on to find the unused lines.
std::string TrimRight(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

// Replaces byte for byte, so the length stays the same and widths worked out before or after this
// call agree. Bytes from 128 up pass unchanged.
std::string Safe(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Where char is signed, a byte of 128 or more would be negative, fall below 32 and be turned
    // into "?" without this cast.
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) c = '?';
  }
  return out;
}

// A text line that a tosser or reader could take for a control line gets a blank before it.
std::string TextLine(std::string_view line) {
  // The prefixes are tested on the cleaned text, since that is what goes out. A control byte at
  // the front has become "?" by then. The blank put in front can make the line one character
  // longer than the ad's own.
  std::string shown = Safe(TrimRight(line));
  if (shown.starts_with("SEEN-BY:") || shown.starts_with("AREA:") || shown.starts_with("---") ||
      shown.starts_with(" * Origin:"))
    shown.insert(shown.begin(), ' ');
  return shown;
}

std::string OriginLine(const NetSettings& net) {
  const std::string address = " (" + net.address.Text() + ")";
  std::string text = " * Origin: " + net.origin;
  // Only the free text is cut, so the address stays whole at the end, where OriginAddress looks
  // for it. The address part is at most 26 characters, as in " (65535:65535/65535.65535)";
  // kOriginLineWidth must not be less, or the unsigned subtraction wraps. The min keeps resize
  // from padding a short text with zero bytes.
  text.resize(std::min(text.size(), kOriginLineWidth - address.size()));
  return text + address;
}

// Fills what both kinds of message share and leaves subject, text and the door's own kludge to the
// caller. `msgid` names the message itself, which for a withdrawal is not the ad's key.
StoredMessage Base(const NetSettings& net, const AdKey& msgid, const AdRecord& ad, const LocalTime& now) {
  StoredMessage m;
  MessageHeader& h = m.header;
  h.from = Safe(TrimRight(ad.user));
  h.to = "All";
  h.date_time = MessageDateText(now);
  h.orig_zone = net.address.zone;
  h.orig_net = net.address.net;
  h.orig_node = net.address.node;
  h.orig_point = net.address.point;
  h.attributes = attribute::kLocal;
  m.kludges = {"MSGID: " + msgid.Text(), std::string("PID: Barterama ") + kDoorVersion, "CHRS: CP437 2"};
  m.tear = std::string("--- ") + kDoorName + " " + kDoorVersion;
  m.origin = OriginLine(net);
  return m;
}

// The address in an origin line's last parentheses, at its end.
std::optional<FtnAddress> OriginAddress(std::string_view line) {
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  if (line.empty() || line.back() != ')') return std::nullopt;
  // The last parenthesis counts, because the board's own text may hold others: "Attic (West)
  // (21:1/100)" gives 21:1/100.
  const auto open = line.rfind('(');
  if (open == std::string_view::npos) return std::nullopt;
  // Leaves out both parentheses: in "x (1:2/3)" the size is 9 and `open` is 2, so 5 characters
  // remain, "1:2/3".
  return ParseMessageAddress(line.substr(open + 1, line.size() - open - 2));
}

// The first entry of the first PATH line, "net/node".
struct PathEntry {
  std::uint16_t net = 0, node = 0;
};
std::optional<PathEntry> FirstPathEntry(std::string_view path) {
  while (!path.empty() && path.front() == ' ') path.remove_prefix(1);
  // When no blank follows, find gives npos and the whole rest is the entry. "1/100 200" gives
  // "1/100", parsed below as "1:1/100".
  const std::string_view entry = path.substr(0, path.find(' '));
  const auto slash = entry.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // Read through the address parser with a zone in front, which also checks each number.
  const auto address = ParseAddress("1:" + std::string(entry));
  // The zone 1 put in front is thrown away here, so callers can compare net and node only.
  if (!address || address->point != 0) return std::nullopt;
  return PathEntry{address->net, address->node};
}

// What the caller has filled in so far stays in `m`, so a damaged or refused message may still
// carry its key, date and record.
AreaMessage Marked(AreaMessage m, MessageKind kind, std::string why) {
  m.kind = kind;
  m.why = std::move(why);
  return m;
}

}  // namespace

// `key` goes out both as the MSGID and in the door's kludge; ClassifyMessage on the receiving
// board refuses an ad where the two differ.
StoredMessage AdMessage(const NetSettings& net, const AdKey& key, const AdRecord& ad, const LocalTime& now) {
  StoredMessage m = Base(net, key, ad, now);
  m.header.subject = Safe(TrimRight(ad.category));
  for (auto& line : EncodeAdKludge(key, ad)) m.kludges.push_back(std::move(line));
  std::size_t used = 0;
  for (std::size_t i = 0; i < AdRecord::kLines; ++i)
    if (!TrimRight(ad.lines[i]).empty()) used = i + 1;
  for (std::size_t i = 0; i < used; ++i) m.text.push_back(TextLine(ad.lines[i]));
  return m;
}

StoredMessage WithdrawalMessage(const NetSettings& net, const AdKey& msgid, const AdKey& ad_key, const AdRecord& ad,
                                const LocalTime& now) {
  StoredMessage m = Base(net, msgid, ad, now);
  const std::string category = Safe(TrimRight(ad.category));
  m.header.subject = ("Withdrawn: " + category).substr(0, kSubjectWidth);
  // The kludge names the withdrawn ad by its own key and date, while the MSGID set by Base has the
  // withdrawal's new serial.
  for (auto& line : EncodeWithdrawalKludge(ad_key, ad.date)) m.kludges.push_back(std::move(line));
  m.text = {"The poster has withdrawn this ad of " + ad.date + ":", TextLine(ad.category)};
  return m;
}

// The checks run from cheap to specific, and their order decides the kind. This board's own
// exports carry the Local attribute, so they must be recognised as kOwn before that attribute
// leads to kRefused.
AreaMessage ClassifyMessage(const StoredMessage& message, const NetSettings& net) {
  AreaMessage m;
  // A message that names no area is not turned away here; its kludge decides. Case and blanks at
  // the end make no difference.
  if (!message.area.empty() && UpperCase(TrimRight(message.area)) != UpperCase(net.area))
    return Marked(std::move(m), MessageKind::kOther, "");
  DoorKludge kludge = DecodeDoorKludge(message.kludges);
  if (kludge.kind == KludgeKind::kNone) return Marked(std::move(m), MessageKind::kOther, "");
  if (kludge.kind == KludgeKind::kDamaged) return Marked(std::move(m), MessageKind::kDamaged, "its BRTR kludge is not whole");
  m.key = kludge.key;
  m.date = kludge.kind == KludgeKind::kAd ? kludge.record.date : kludge.date;
  // The record is moved out here, so the checks below read it from `m`; the key was copied and is
  // still read from `kludge`.
  m.record = std::move(kludge.record);

  std::optional<AdKey> msgid;
  // Counted as well as parsed, because `msgid` keeps only the last one: two MSGID lines make the
  // message damaged even when both can be read.
  int msgids = 0;
  for (const auto& k : message.kludges) {
    if (!std::string_view(k).starts_with("MSGID: ")) continue;
    ++msgids;
    msgid = ParseKey(std::string_view(k).substr(7));
  }
  if (msgids != 1 || !msgid) return Marked(std::move(m), MessageKind::kDamaged, "it has no MSGID of the form address serial");
  m.msgid = *msgid;
  if (!message.origin) return Marked(std::move(m), MessageKind::kDamaged, "it has no origin line");
  const auto origin = OriginAddress(*message.origin);
  if (!origin) return Marked(std::move(m), MessageKind::kDamaged, "its origin line has no address");
  // Whatever claims to come from this board is left alone.
  if (*origin == net.address || msgid->address == net.address) return Marked(std::move(m), MessageKind::kOwn, "");
  // A tosser stores what it brings in without the Local attribute: a message with it was
  // written on this board, whatever board it names.
  if (message.header.attributes & attribute::kLocal)
    return Marked(std::move(m), MessageKind::kRefused, "it was written on this board but names another board as its origin");
  if (!(msgid->address == *origin)) return Marked(std::move(m), MessageKind::kRefused, "its MSGID and origin line name different boards");
  // Keeps a board from withdrawing another board's ad under a valid MSGID of its own.
  if (!(kludge.key.address == *origin)) return Marked(std::move(m), MessageKind::kRefused, "it names an ad of another board than its own");
  // A message without a PATH passes. Zone and point are left out of the comparison, as an entry
  // has neither: origin 21:1/100.5 agrees with a PATH that begins "1/100".
  if (!message.path.empty()) {
    const auto first = FirstPathEntry(message.path.front());
    if (!first) return Marked(std::move(m), MessageKind::kDamaged, "its PATH is not readable");
    if (first->net != origin->net || first->node != origin->node)
      return Marked(std::move(m), MessageKind::kRefused, "its PATH begins at another board than its origin");
  }
  if (kludge.kind == KludgeKind::kAd) {
    // So far only the addresses were compared; here the serial must match too. A withdrawal skips
    // this, since its MSGID and the ad's key are meant to differ.
    if (!(kludge.key == *msgid)) return Marked(std::move(m), MessageKind::kRefused, "its ad's key is not its MSGID");
    if (!IsAdDate(m.record.date)) return Marked(std::move(m), MessageKind::kDamaged, "its ad has no date MM-DD-YYYY");
    return Marked(std::move(m), MessageKind::kAd, "");
  }
  return Marked(std::move(m), MessageKind::kWithdrawal, "");
}

AdRecord NetworkAd(const AdRecord& ad, const FtnAddress& from) {
  AdRecord out;
  const std::string at = "@" + from.Text();
  std::string name = TrimRight(Safe(ad.user));
  // The name gives way so that the address fits. The inner min stops the unsigned subtraction at 0
  // should the address alone fill the field.
  name.resize(std::min(name.size(), AdRecord::kUserWidth - std::min(at.size(), AdRecord::kUserWidth)));
  // Trimmed again because the cut may end on a blank: "Mary Ann Lee" cut to 9 would otherwise
  // leave a gap before the "@".
  out.user = FitField(TrimRight(name) + at, AdRecord::kUserWidth);
  out.date = FitField(Safe(ad.date), AdRecord::kDateWidth);
  out.category = FitField(Safe(ad.category), AdRecord::kCategoryWidth);
  for (int i = 0; i < AdRecord::kLines; ++i) out.lines[i] = FitField(Safe(ad.lines[i]), AdRecord::kLineWidth);
  return out;
}

}  // namespace brtr::ftn
