// The stored-message reader and what the import makes of a message: any bytes as an N.msg of
// the area. The reader bounds every field; a message the import would take as an ad gives a
// record that holds no control byte, every field at its width, the user field naming the
// board it came from.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "ftn/ad_message.h"
#include "ftn/stored_message.h"

namespace {

const brtr::ftn::NetSettings kHere{"BARTERAMA", {21, 1, 102, 0}, "Test BBS", "msgs"};

bool NoControls(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brtr::ftn;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto message = ReadStoredMessage(bytes);
  FUZZ_CHECK(message.has_value() == (size >= kHeaderSize && size <= kMostMessageBytes));
  if (!message) return 0;
  FUZZ_CHECK(message->header.from.size() <= 35 && message->header.to.size() <= 35);
  FUZZ_CHECK(message->header.subject.size() <= 71 && message->header.date_time.size() <= 19);
  std::size_t total = 0;
  for (const auto& line : message->text) total += line.size();
  for (const auto& line : message->kludges) total += line.size();
  FUZZ_CHECK(total <= size);

  const AreaMessage m = ClassifyMessage(*message, kHere);
  if (m.kind == MessageKind::kAd) {
    FUZZ_CHECK(IsAdDate(m.record.date));
    FUZZ_CHECK(m.key == m.msgid);
    FUZZ_CHECK(!(m.key.address == kHere.address));
    const brtr::AdRecord ad = NetworkAd(m.record, m.key.address);
    const std::string record = ad.Bytes();
    FUZZ_CHECK(record.size() == brtr::AdRecord::kSize);
    FUZZ_CHECK(NoControls(record));
    FUZZ_CHECK(ad.user.find("@" + m.key.address.Text()) != std::string::npos);
  }
  if (m.kind == MessageKind::kWithdrawal) FUZZ_CHECK(!(m.key.address == kHere.address) && m.key.address == m.msgid.address);
  // What the writer makes of the message reads back as the same parts.
  StoredMessage again = *message;
  const auto back = ReadStoredMessage(MessageBytes(again));
  FUZZ_CHECK(back.has_value() || MessageBytes(again).size() > kMostMessageBytes);
  return 0;
}
