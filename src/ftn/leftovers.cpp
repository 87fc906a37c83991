// Settles the temporary messages a change cut short left, by what the ad file holds now.
#include "ftn/leftovers.h"

#include <algorithm>

#include "ftn/export_ledger.h"
#include "ftn/stored_message.h"

namespace brtr::ftn {
namespace {

// The serial of a message's MSGID, the one its going out spends.
std::optional<std::uint32_t> MsgidSerial(const StoredMessage& message) {
  for (const auto& kludge : message.kludges)
    if (std::string_view(kludge).starts_with("MSGID: "))
      if (const auto key = ParseKey(std::string_view(kludge).substr(7))) return key->serial;
  return std::nullopt;
}

}  // namespace

std::uint32_t SerialAfter(const std::vector<std::string>& temporaries) {
  std::uint32_t after = 0;
  for (const auto& name : temporaries)
    if (const auto serial = MessageArea::SerialOf(name)) after = std::max(after, *serial == 0xFFFFFFFFu ? *serial : *serial + 1);
  return after;
}

void SettleLeftovers(const MessageArea& area, const std::vector<std::string>& temporaries, const WorkDir& ledger_dir,
                     std::uint32_t first_serial, const AdNetwork::CopiesOf& copies) {
  if (temporaries.empty()) return;
  ExportLedger ledger = ExportLedger::Load(ledger_dir, first_serial);
  for (const auto& name : temporaries) {
    const auto bytes = area.ReadTemporary(name, kMostMessageBytes);
    const auto message = bytes ? ReadStoredMessage(*bytes) : std::nullopt;
    const DoorKludge kludge = message ? DecodeDoorKludge(message->kludges) : DoorKludge{};
    bool publish = false;
    if (kludge.kind == KludgeKind::kAd) {
      // The ad reached the file: its message goes out, its key kept first. Otherwise the post
      // never happened.
      publish = copies(kludge.record) > 0;
      if (publish && !ledger.Find(kludge.key)) ledger.Add(ledger_dir, {kludge.key, kludge.record});
      if (!publish && ledger.Find(kludge.key)) ledger.Remove(ledger_dir, kludge.key, kludge.key.serial);
    } else if (kludge.kind == KludgeKind::kWithdrawal) {
      // The removal happened when the exported ad is no longer in the file. The key leaves
      // the ledger and the withdrawal's serial is spent before the withdrawal goes out.
      const ExportedAd* exported = ledger.Find(kludge.key);
      publish = exported == nullptr || copies(exported->record) == 0;
      if (publish) ledger.Remove(ledger_dir, kludge.key, MsgidSerial(*message).value_or(kludge.key.serial));
    }
    if (publish) {
      area.Publish(name);
    } else {
      area.Drop(name);
    }
  }
}

}  // namespace brtr::ftn
