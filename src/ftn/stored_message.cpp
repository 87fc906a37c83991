// Writes and reads FTS-0001 stored messages, bounding every field by its width.
#include "ftn/stored_message.h"

#include <array>
#include <cstdio>

namespace brtr::ftn {
namespace {

constexpr std::size_t kFromWidth = 36;
constexpr std::size_t kToWidth = 36;
constexpr std::size_t kSubjectWidth = 72;
constexpr std::size_t kDateWidth = 20;
constexpr std::size_t kWordsAt = kFromWidth + kToWidth + kSubjectWidth + kDateWidth;  // 164

// A text field: at most width - 1 bytes, then NULs to the width.
void PutField(std::string& out, std::string_view text, std::size_t width) {
  const std::string_view cut = text.substr(0, width - 1);
  out.append(cut);
  out.append(width - cut.size(), '\0');
}

// A field's text: its bytes up to the first NUL, and never the field's last byte, which is
// its NUL in every message written to the standard.
std::string GetField(std::string_view bytes, std::size_t at, std::size_t width) {
  std::string_view field = bytes.substr(at, width - 1);
  const auto nul = field.find('\0');
  if (nul != std::string_view::npos) field = field.substr(0, nul);
  return std::string(field);
}

void PutWord(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

std::uint16_t GetWord(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// The header's thirteen words, in file order.
std::array<std::uint16_t*, 13> Words(MessageHeader& h) {
  return {&h.times_read, &h.dest_node, &h.orig_node,  &h.cost,       &h.orig_net,
          &h.dest_net,   &h.dest_zone, &h.orig_zone,  &h.dest_point, &h.orig_point,
          &h.reply_to,   &h.attributes, &h.next_reply};
}

void PutLine(std::string& out, std::string_view line) {
  out.append(line);
  out.push_back('\r');
}

constexpr std::string_view kSeenBy = "SEEN-BY: ";
constexpr std::string_view kPath = "PATH: ";
constexpr std::string_view kOrigin = " * Origin: ";
constexpr std::string_view kArea = "AREA:";

bool IsTear(std::string_view line) { return line == "---" || line.starts_with("--- "); }

}  // namespace

std::string MessageDateText(const LocalTime& t) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int month = t.month >= 1 && t.month <= 12 ? t.month - 1 : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%02d %s %02d  %02d:%02d:%02d", t.day % 100, kMonths[month], t.year % 100,
                t.hour % 100, t.minute % 100, t.second % 100);
  return text;
}

std::string MessageBytes(const StoredMessage& message) {
  std::string out;
  MessageHeader h = message.header;
  PutField(out, h.from, kFromWidth);
  PutField(out, h.to, kToWidth);
  PutField(out, h.subject, kSubjectWidth);
  PutField(out, h.date_time, kDateWidth);
  for (const std::uint16_t* word : Words(h)) PutWord(out, *word);
  if (!message.area.empty()) PutLine(out, std::string(kArea) + message.area);
  for (const auto& kludge : message.kludges) PutLine(out, "\x01" + kludge);
  for (const auto& line : message.text) PutLine(out, line);
  if (message.tear) PutLine(out, *message.tear);
  if (message.origin) PutLine(out, *message.origin);
  for (const auto& seen : message.seen_by) PutLine(out, std::string(kSeenBy) + seen);
  for (const auto& path : message.path) PutLine(out, "\x01" + std::string(kPath) + path);
  out.push_back('\0');
  return out;
}

std::optional<StoredMessage> ReadStoredMessage(std::string_view bytes) {
  if (bytes.size() < kHeaderSize || bytes.size() > kMostMessageBytes) return std::nullopt;
  StoredMessage m;
  MessageHeader& h = m.header;
  std::size_t at = 0;
  h.from = GetField(bytes, at, kFromWidth);
  at += kFromWidth;
  h.to = GetField(bytes, at, kToWidth);
  at += kToWidth;
  h.subject = GetField(bytes, at, kSubjectWidth);
  at += kSubjectWidth;
  h.date_time = GetField(bytes, at, kDateWidth);
  at = kWordsAt;
  for (std::uint16_t* word : Words(h)) {
    *word = GetWord(bytes, at);
    at += 2;
  }
  std::string_view body = bytes.substr(kHeaderSize);
  const auto nul = body.find('\0');
  if (nul != std::string_view::npos) body = body.substr(0, nul);

  // The door's messages carry some twenty kludges: room for them at once.
  m.kludges.reserve(24);
  bool first = true;
  // Once the origin line has been read, only SEEN-BY lines and kludges belong to the message's
  // control part; any other line after it is text again (a quoted origin line, say).
  while (!body.empty()) {
    std::size_t end = 0;
    while (end < body.size() && body[end] != '\r' && body[end] != '\n') ++end;
    const std::string_view line = body.substr(0, end);
    std::size_t next = end;
    if (next < body.size()) {
      ++next;
      if (body[end] == '\r' && next < body.size() && body[next] == '\n') ++next;
    }
    body.remove_prefix(next);

    if (first && line.starts_with(kArea)) {
      m.area = std::string(line.substr(kArea.size()));
    } else if (line.starts_with("\x01")) {
      const std::string_view kludge = line.substr(1);
      if (kludge.starts_with(kPath)) {
        m.path.emplace_back(kludge.substr(kPath.size()));
      } else {
        m.kludges.emplace_back(kludge);
      }
    } else if (line.starts_with(kSeenBy)) {
      m.seen_by.emplace_back(line.substr(kSeenBy.size()));
    } else if (!m.origin && IsTear(line) && !m.tear) {
      m.tear = std::string(line);
    } else if (!m.origin && line.starts_with(kOrigin)) {
      m.origin = std::string(line);
    } else {
      if (m.tear && !m.origin) {
        // A tear line followed by more text was part of the text after all.
        m.text.push_back(*m.tear);
        m.tear.reset();
      }
      m.text.emplace_back(line);
    }
    first = false;
  }
  return m;
}

}  // namespace brtr::ftn
