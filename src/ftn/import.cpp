// The import: one pass over the area's new messages under the ad file's lock, the ledger
// rewritten once at the end.
#include "ftn/import.h"

#include <unordered_map>
#include <unordered_set>

#include "ads/ad_file.h"
#include "ftn/ad_message.h"
#include "ftn/echomail.h"
#include "ftn/ledger.h"
#include "ftn/message_area.h"
#include "terminal/text.h"

namespace brtr::ftn {
namespace {

// Problems with single messages logged in one run; the rest are counted.
constexpr int kMostNotes = 20;

// The run's time, for the ledger's first serial when a settled export makes a new ledger.
class RunClock final : public Clock {
 public:
  explicit RunClock(const LocalTime& now) : now_(now) {}
  LocalTime Now() override { return now_; }

 private:
  LocalTime now_;
};

std::string TrimRight(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

std::string ImportCounts::Line() const {
  return "messages " + std::to_string(messages) + ", imported " + std::to_string(imported) + ", withdrawn " +
         std::to_string(withdrawn) + ", unknown " + std::to_string(unknown) + ", duplicate " + std::to_string(duplicate) +
         ", expired " + std::to_string(expired) + ", own " + std::to_string(own) + ", other " + std::to_string(other) +
         ", damaged " + std::to_string(damaged) + ", refused " + std::to_string(refused);
}

ImportCounts ImportArea(const WorkDir& door_dir, const NetSettings& net, const LocalTime& now,
                        const std::function<void(const std::string&)>& note) {
  ImportCounts counts;
  const std::string today = DateText(now);
  const FileSite site = AdFileSite(door_dir);
  const FileLock lock(site.dir, kAdLockFileName);
  const MessageArea area(door_dir, net.messages);

  // What an export cut short left behind is settled first, as every change of the ads does.
  {
    LoadedSettings loaded;
    loaded.state = NetState::kOn;
    loaded.settings = net;
    RunClock clock(now);
    Echomail echomail(door_dir, loaded, clock, note);
    echomail.Settle(site, [&](const AdRecord& ad) {
      const std::string wanted = ad.Bytes();
      int copies = 0;
      ReadRecordsHeld(site, [&](std::string_view record) { copies += record == wanted; });
      return copies;
    });
  }

  Ledger ledger = Ledger::Load(site.dir, FirstSerial(now));
  bool changed = ledger.Prune(today);

  const std::vector<std::uint64_t> numbers = area.Numbers();
  Ledger::Mark mark = ledger.HighWater(net.messages);
  // A tosser that renumbered the area (a pack) starts the numbers again, and the message last
  // read is gone or another one: the area is read anew, and the ledger keeps every ad from
  // coming twice.
  if (mark.number != 0) {
    const auto last = area.Read(mark.number, kMostMessageBytes);
    if (!last || RecordDigest(*last) != mark.digest) mark = {};
  }
  const std::uint64_t high = mark.number;

  // The records already in the ad file, by digest: an ad a run cut short appended is not
  // appended again. Read only when there is a new message to take.
  std::unordered_set<std::uint64_t> present;
  if (!numbers.empty() && numbers.back() > high)
    ReadRecordsHeld(site, [&](std::string_view record) { present.insert(RecordDigest(record)); });

  std::string batch;
  std::unordered_multimap<std::uint64_t, std::string> removals;  // digest, "@address" its user ends with
  int notes = 0;
  const auto problem = [&](std::uint64_t number, const std::string& why) {
    if (++notes <= kMostNotes) note("network: message " + std::to_string(number) + ".msg of " + net.area + ": " + why);
  };
  const auto flush = [&] {
    if (batch.empty()) return;
    AppendRecordsHeld(site, batch);
    batch.clear();
  };

  for (const std::uint64_t number : numbers) {
    if (number <= high) continue;
    ++counts.messages;
    changed = true;
    const auto bytes = area.Read(number, kMostMessageBytes);
    mark = {number, bytes ? RecordDigest(*bytes) : 0};
    const auto message = bytes ? ReadStoredMessage(*bytes) : std::nullopt;
    if (!message) {
      // Unreadable, shorter than a header or too large: a message of the door's cannot be any of these.
      ++counts.damaged;
      problem(number, bytes ? "no stored message (too short or too large)" : "it cannot be read");
      continue;
    }
    AreaMessage m = ClassifyMessage(*message, net);
    switch (m.kind) {
      case MessageKind::kOwn:
        ++counts.own;
        break;
      case MessageKind::kOther:
        ++counts.other;
        break;
      case MessageKind::kDamaged:
        ++counts.damaged;
        problem(number, m.why);
        break;
      case MessageKind::kRefused:
        ++counts.refused;
        problem(number, m.why);
        break;
      case MessageKind::kAd: {
        if (ledger.imported.contains(m.key) || ledger.withdrawn.contains(m.key)) {
          ++counts.duplicate;
          break;
        }
        if (Expired(m.record.date, today)) {
          ++counts.expired;
          break;
        }
        const AdRecord ad = NetworkAd(m.record, m.key.address);
        const std::string record = ad.Bytes();
        const std::uint64_t digest = RecordDigest(record);
        ledger.imported[m.key] = {digest, ad.date};
        if (!present.insert(digest).second) {
          ++counts.duplicate;
          break;
        }
        batch += record;
        ++counts.imported;
        if (batch.size() >= kImportBatch * AdRecord::kSize) flush();
        break;
      }
      case MessageKind::kWithdrawal: {
        const auto it = ledger.imported.find(m.key);
        if (it != ledger.imported.end()) {
          removals.emplace(it->second.digest, "@" + m.key.address.Text());
          ledger.imported.erase(it);
          ledger.withdrawn[m.key] = m.date;
          ++counts.withdrawn;
        } else if (ledger.withdrawn.contains(m.key)) {
          ++counts.duplicate;
        } else {
          // The ad may still be on its way: kept until it would have expired, so it never comes in.
          if (!Expired(m.date, today)) ledger.withdrawn[m.key] = m.date;
          ++counts.unknown;
        }
        break;
      }
    }
  }
  flush();
  if (!removals.empty()) {
    RewriteKeepingHeld(site, [&](std::string_view record) {
      auto [first, last] = removals.equal_range(RecordDigest(record));
      const std::string user = TrimRight(record.substr(0, AdRecord::kUserWidth));
      for (auto it = first; it != last; ++it) {
        if (user.ends_with(it->second)) {
          removals.erase(it);
          return false;
        }
      }
      return true;
    });
  }
  if (notes > kMostNotes) note("network: " + std::to_string(notes - kMostNotes) + " more problems with messages of " + net.area);
  if (changed) {
    ledger.SetHighWater(net.messages, mark);
    ledger.Save(site.dir);
  }
  return counts;
}

}  // namespace brtr::ftn
