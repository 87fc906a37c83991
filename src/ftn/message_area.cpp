// Lists, reads and adds the numbered messages of a *.msg area.
#include "ftn/message_area.h"

#include <algorithm>
#include <cstdio>

#include "platform/failure.h"

namespace brtr::ftn {
namespace {

// With eight hexadecimal digits between prefix and suffix, a name has 22 characters. It does not
// end in .msg, so MessageNumber passes it over.
constexpr std::string_view kTemporaryPrefix = "barterama-";
constexpr std::string_view kTemporarySuffix = ".tmp";
// How many taken numbers a new message passes over before the area counts as unusable.
constexpr int kMostTries = 1000;

// The number of a name "N.msg" (the suffix in any case), N of 1 to 9 digits.
std::optional<std::uint64_t> MessageNumber(std::string_view name) {
  // Four characters of suffix and 1 to 9 digits. The lower bound also keeps the substr below from
  // starting before the name, and nine digits fit the sum easily.
  if (name.size() < 5 || name.size() > 13) return std::nullopt;
  const std::string_view suffix = name.substr(name.size() - 4);
  // Setting bit 0x20 turns a capital into its small letter: 'M' is 0x4D and becomes 0x6D.
  if (suffix[0] != '.' || (suffix[1] | 0x20) != 'm' || (suffix[2] | 0x20) != 's' || (suffix[3] | 0x20) != 'g')
    return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : name.substr(0, name.size() - 4)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// The file's bytes, as many as it holds when opened but never more than `most` + 1: a
// buffer of the message's own size, not of the largest one taken.
std::optional<std::string> ReadUpTo(const WorkDir& dir, const std::string& name, std::size_t most) {
  try {
    const File file(dir, name, File::Mode::kReadInput, File::Links::kRefuse);
    const std::uint64_t size = file.Size();
    // The one byte beyond `most` lets a caller tell a file that is too large from one that just
    // fits.
    return file.ReadAt(0, static_cast<std::size_t>(std::min<std::uint64_t>(size, most + 1)));
  } catch (const DoorFailure&) {
    // Missing, refused and unreadable files all end as nothing, so one bad message does not stop a
    // pass over the area.
    return std::nullopt;
  }
}

bool IsTemporary(std::string_view name) {
  return name.starts_with(kTemporaryPrefix) && name.ends_with(kTemporarySuffix);
}

WorkDir OpenArea(const WorkDir& base, const std::string& path) {
  WorkDir dir(base, path);
  // Checked before the constructor has its member, so no MessageArea exists on a directory that
  // did not open.
  if (dir.fd() < 0) FailAt(failure::kPathNotFound, path);
  return dir;
}

}  // namespace

MessageArea::MessageArea(const WorkDir& base, const std::string& path) : dir_(OpenArea(base, path)) {}

MessageArea::Listing MessageArea::List() const {
  Listing listing;
  // The number of each name and whether it is spelt N.msg or N.MSG, the two spellings read.
  struct Found {
    std::uint64_t number;
    int spelling;  // 0: N.msg, 1: N.MSG, 2: any other
  };
  std::vector<Found> found;
  for (auto& name : DirectoryNames(dir_)) {
    if (const auto n = MessageNumber(name)) {
      const std::string digits = std::to_string(*n);
      // Leading zeros make a name not plain: 007.msg is number 7, but "7" and the suffix make 5
      // characters, not 7. It is listed as spelling 2, since Read would never open it by its
      // number.
      const bool plain = name.size() == digits.size() + 4 && name.starts_with(digits);
      found.push_back({*n, !plain ? 2 : name.ends_with(".msg") ? 0 : name.ends_with(".MSG") ? 1 : 2});
    } else if (IsTemporary(name)) {
      listing.temporaries.push_back(std::move(name));
    }
  }
  // The spelling breaks ties, so the loop below, which keeps the first entry of a number, prefers
  // N.msg to N.MSG and either to another spelling.
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.number != b.number ? a.number < b.number : a.spelling < b.spelling; });
  for (const Found& f : found) {
    if (!listing.messages.empty() && listing.messages.back().number == f.number) continue;
    const std::string digits = std::to_string(f.number);
    // An empty name keeps the number in the listing although Read will return nothing for it.
    listing.messages.push_back({f.number, f.spelling == 0 ? digits + ".msg" : f.spelling == 1 ? digits + ".MSG" : ""});
  }
  std::sort(listing.temporaries.begin(), listing.temporaries.end());
  return listing;
}

std::vector<std::uint64_t> MessageArea::Numbers() const {
  std::vector<std::uint64_t> numbers;
  for (const auto& name : DirectoryNames(dir_))
    if (const auto n = MessageNumber(name)) numbers.push_back(*n);
  std::sort(numbers.begin(), numbers.end());
  // Two names can carry one number, such as 5.msg and 05.msg; unique needs the sort before it to
  // bring them together.
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

std::optional<std::string> MessageArea::Read(std::uint64_t number, std::size_t most) const {
  auto bytes = ReadUpTo(dir_, std::to_string(number) + ".msg", most);
  // The capital spelling is tried only when the small one gave nothing; an empty N.msg is still an
  // answer.
  if (!bytes) bytes = ReadUpTo(dir_, std::to_string(number) + ".MSG", most);
  return bytes;
}

std::optional<std::string> MessageArea::Read(const Message& message, std::size_t most) const {
  if (message.name.empty()) return std::nullopt;
  auto bytes = ReadUpTo(dir_, message.name, most);
  // As Read(number): an N.msg that cannot be read leaves N.MSG to be read.
  if (!bytes && message.name.ends_with(".msg"))
    bytes = ReadUpTo(dir_, message.name.substr(0, message.name.size() - 4) + ".MSG", most);
  return bytes;
}

std::string MessageArea::TemporaryName(std::uint32_t serial) {
  char name[32];
  // The precision arguments bound the string views, which promise no terminator. Serial 42 gives
  // barterama-0000002a.tmp, well within the buffer.
  std::snprintf(name, sizeof name, "%.*s%08x%.*s", static_cast<int>(kTemporaryPrefix.size()), kTemporaryPrefix.data(),
                static_cast<unsigned>(serial), static_cast<int>(kTemporarySuffix.size()), kTemporarySuffix.data());
  return name;
}

std::optional<std::uint32_t> MessageArea::SerialOf(std::string_view name) {
  // The exact length matters: a shorter or longer name may have the prefix and suffix but was not
  // made by TemporaryName.
  if (!IsTemporary(name) || name.size() != kTemporaryPrefix.size() + 8 + kTemporarySuffix.size()) return std::nullopt;
  std::uint32_t serial = 0;
  for (const char c : name.substr(kTemporaryPrefix.size(), 8)) {
    const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) return std::nullopt;
    // Each digit moves the earlier ones up four bits; eight digits fill the 32 bits exactly.
    serial = serial << 4 | static_cast<std::uint32_t>(v);
  }
  return serial;
}

std::vector<std::string> MessageArea::Temporaries() const {
  std::vector<std::string> names;
  for (auto& name : DirectoryNames(dir_))
    if (IsTemporary(name)) names.push_back(std::move(name));
  // The serials have a fixed width, so for names made by TemporaryName the order of names is the
  // order of serials.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> MessageArea::ReadTemporary(const std::string& name, std::size_t most) const {
  return ReadUpTo(dir_, name, most);
}

void MessageArea::WriteTemporary(const std::string& name, std::string_view bytes) const {
  // A leftover of the same name has to go first, because the file is opened as a new one.
  RemoveLeftover(dir_, name);
  File file(dir_, name, File::Mode::kCreateNew);
  try {
    file.Append(bytes);
    // Flushed before the caller can publish it, so a message gets its number only after its bytes
    // were written out.
    file.Sync();
    file.Close();
  } catch (...) {
    // A message written in part is removed before the failure goes on, so it is not left to be
    // settled later.
    RemoveLeftover(dir_, name);
    throw;
  }
}

std::uint64_t MessageArea::Publish(const std::string& temporary) const {
  const auto numbers = Numbers();
  // An empty area gives 2, as does one with only 1.msg; a highest number of 7 gives 8.
  std::uint64_t n = std::max<std::uint64_t>(numbers.empty() ? 0 : numbers.back() + 1, 2);
  for (int tries = 0; tries < kMostTries; ++tries, ++n) {
    // Another program may take the number after the directory was read. The move then reports
    // false and the next number is tried, so no message is overwritten.
    if (MoveToNewName(dir_, temporary, std::to_string(n) + ".msg")) return n;
  }
  FailAt(failure::kPathFileAccess, temporary);
}

// The other end of a temporary message: SettleLeftovers calls this when the change it announced
// did not reach the ad file.
void MessageArea::Drop(const std::string& temporary) const { RemoveLeftover(dir_, temporary); }

}  // namespace brtr::ftn
