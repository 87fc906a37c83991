// The import: one pass over the area's new messages under the ad file's lock, each taken by
// what it is (the ads by AdIntake), and the ledger rewritten once at the end.
#include "ftn/import.h"

#include "ads/ad_file.h"
#include "ftn/ad_message.h"
#include "ftn/echomail.h"
#include "ftn/export_ledger.h"
#include "ftn/intake.h"
#include "ftn/leftovers.h"
#include "ftn/ledger.h"
#include "ftn/message_area.h"
#include "platform/failure.h"
#include "terminal/failure_trap.h"
#include "terminal/text.h"

namespace brtr::ftn {
namespace {

// Problems with single messages logged in one run; the rest are counted.
constexpr int kMostNotes = 20;

// One run of the import, under brtr.lck from start to end.
class AreaImport {
 public:
  using Note = std::function<void(const std::string&)>;
  AreaImport(const WorkDir& door_dir, const NetSettings& net, const LocalTime& now, const Note& note)
      : net_(net), now_(now), note_(note), today_(DateText(now)), site_(AdFileSite(door_dir)),
        area_(door_dir, net.messages) {}

  ImportCounts Run() {
    const FileLock lock(site_.dir, kAdLockFileName);
    MessageArea::Listing listing = area_.List();
    if (!listing.temporaries.empty()) {
      SettleExports(listing.temporaries);
      listing = area_.List();
    }
    ledger_ = Ledger::Load(site_.dir);
    changed_ = ledger_.Prune(today_);
    const std::uint64_t high = StartingMark();
    // Read only when there is a new message to take.
    if (!listing.messages.empty() && listing.messages.back().number > high)
      intake_.ReadPresent();
    std::optional<std::string> last;
    for (const MessageArea::Message& message : listing.messages) {
      if (message.number <= high) continue;
      ++counts_.messages;
      changed_ = true;
      last = area_.Read(message, kMostMessageBytes);
      mark_.number = message.number;
      Take(message.number, last);
    }
    if (counts_.messages > 0) mark_.digest = last ? RecordDigest(*last) : 0;
    intake_.Finish();
    if (notes_ > kMostNotes) note_("network: " + std::to_string(notes_ - kMostNotes) + " more problems with messages of " + net_.area);
    ExportLedger::Load(site_.dir, FirstSerial(now_)).Compact(site_.dir, today_);
    if (changed_) {
      ledger_.SetHighWater(net_.messages, mark_);
      ledger_.Save(site_.dir);
    }
    return counts_;
  }

 private:
  // What an export cut short left behind is settled first, as every change of the ads does.
  void SettleExports(const std::vector<std::string>& temporaries) {
    try {
      SettleLeftovers(area_, temporaries, site_.dir, FirstSerial(now_), [&](const AdRecord& ad) {
        const std::string wanted = ad.Bytes();
        int copies = 0;
        ReadRecordsHeld(site_, [&](std::string_view record) { copies += record == wanted; });
        return copies;
      });
    } catch (const DoorFailure& failed) {
      note_("network: a message left by a change cut short could not be settled: " + FailureNote(failed));
    }
  }

  // The number of the last message read. A tosser that renumbered the area (a pack) starts
  // the numbers again, and the message last read is gone or another one: the area is read
  // anew, and the ledger keeps every ad from coming twice.
  std::uint64_t StartingMark() {
    mark_ = ledger_.HighWater(net_.messages);
    if (mark_.number != 0) {
      const auto last = area_.Read(mark_.number, kMostMessageBytes);
      if (!last || RecordDigest(*last) != mark_.digest) mark_ = {};
    }
    return mark_.number;
  }

  void Problem(std::uint64_t number, const std::string& why) {
    if (++notes_ <= kMostNotes) note_("network: message " + std::to_string(number) + ".msg of " + net_.area + ": " + why);
  }

  void Take(std::uint64_t number, const std::optional<std::string>& bytes) {
    const auto message = bytes ? ReadStoredMessage(*bytes) : std::nullopt;
    if (!message) {
      // Unreadable, shorter than a header or too large: a message of the door's cannot be any of these.
      ++counts_.damaged;
      Problem(number, bytes ? "no stored message (too short or too large)" : "it cannot be read");
      return;
    }
    const AreaMessage m = ClassifyMessage(*message, net_);
    switch (m.kind) {
      case MessageKind::kOwn:
        ++counts_.own;
        break;
      case MessageKind::kOther:
        ++counts_.other;
        break;
      case MessageKind::kDamaged:
        ++counts_.damaged;
        Problem(number, m.why);
        break;
      case MessageKind::kRefused:
        ++counts_.refused;
        Problem(number, m.why);
        break;
      case MessageKind::kAd:
        intake_.TakeAd(m);
        break;
      case MessageKind::kWithdrawal:
        intake_.TakeWithdrawal(m);
        break;
    }
  }

  const NetSettings& net_;
  const LocalTime now_;
  const Note& note_;
  const std::string today_;
  const FileSite site_;
  const MessageArea area_;
  ImportCounts counts_;
  Ledger ledger_;
  Ledger::Mark mark_;
  bool changed_ = false;
  AdIntake intake_{site_, ledger_, counts_, today_};
  int notes_ = 0;
};

}  // namespace

std::string ImportCounts::Line() const {
  return "messages " + std::to_string(messages) + ", imported " + std::to_string(imported) + ", withdrawn " +
         std::to_string(withdrawn) + ", unknown " + std::to_string(unknown) + ", duplicate " + std::to_string(duplicate) +
         ", expired " + std::to_string(expired) + ", own " + std::to_string(own) + ", other " + std::to_string(other) +
         ", damaged " + std::to_string(damaged) + ", refused " + std::to_string(refused);
}

ImportCounts ImportArea(const WorkDir& door_dir, const NetSettings& net, const LocalTime& now,
                        const std::function<void(const std::string&)>& note) {
  return AreaImport(door_dir, net, now, note).Run();
}

}  // namespace brtr::ftn
