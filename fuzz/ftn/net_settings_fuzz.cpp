// The network settings parser: any bytes as brtrnet.cfg. Settings it accepts have every value
// the door relies on (an address that reads back the same, an origin line that fits, no
// control byte anywhere); a problem names the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "ftn/settings.h"

namespace {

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
  const ParsedSettings parsed = ParseNetSettingsText(bytes, "brtrnet.cfg");
  if (!parsed.settings) {
    FUZZ_CHECK(parsed.problem.starts_with("brtrnet.cfg"));
    FUZZ_CHECK(NoControls(parsed.problem));
    return 0;
  }
  const NetSettings& s = *parsed.settings;
  FUZZ_CHECK(parsed.problem.empty());
  FUZZ_CHECK(!s.area.empty() && !s.origin.empty() && !s.messages.empty());
  FUZZ_CHECK(NoControls(s.area) && NoControls(s.origin) && NoControls(s.messages));
  FUZZ_CHECK(s.area.find(' ') == std::string::npos);
  const auto again = ParseAddress(s.address.Text());
  FUZZ_CHECK(again && *again == s.address);
  FUZZ_CHECK(11 + s.origin.size() + 3 + s.address.Text().size() <= kOriginLineWidth);
  return 0;
}
