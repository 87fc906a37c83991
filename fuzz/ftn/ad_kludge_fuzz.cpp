// The door's kludge decoder: any bytes as a message's kludge lines (one a line). What it takes
// as an ad encodes back to kludge lines that decode to the same key and record; a withdrawal
// has a date the door writes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "ftn/ad_kludge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brtr::ftn;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = brtr::fuzz::Lines(bytes);
  const DoorKludge kludge = DecodeDoorKludge(lines);
  switch (kludge.kind) {
    case KludgeKind::kAd: {
      FUZZ_CHECK(kludge.record.Bytes().size() == brtr::AdRecord::kSize);
      const DoorKludge again = DecodeDoorKludge(EncodeAdKludge(kludge.key, kludge.record));
      FUZZ_CHECK(again.kind == KludgeKind::kAd && again.key == kludge.key && again.record == kludge.record);
      break;
    }
    case KludgeKind::kWithdrawal: {
      FUZZ_CHECK(IsAdDate(kludge.date));
      const DoorKludge again = DecodeDoorKludge(EncodeWithdrawalKludge(kludge.key, kludge.date));
      FUZZ_CHECK(again.kind == KludgeKind::kWithdrawal && again.key == kludge.key && again.date == kludge.date);
      break;
    }
    case KludgeKind::kNone:
      for (const auto& line : lines) FUZZ_CHECK(!std::string_view(line).starts_with("BRTR: "));
      break;
    case KludgeKind::kDamaged:
      break;
  }
  return 0;
}
