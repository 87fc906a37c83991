// Exports ads and withdrawals as messages of the area, in step with the ad file under its lock.
#include "ftn/echomail.h"

#include <unordered_set>

#include "door/door.h"
#include "ftn/ad_message.h"
#include "platform/failure.h"
#include "terminal/failure_trap.h"

namespace brtr::ftn {
namespace {

std::string Why(const DoorFailure& failed) { return FailureNote(failed); }

}  // namespace

std::uint32_t FirstSerial(const LocalTime& now) {
  const long long days = DaysFromCivil(now.year, now.month, now.day) - DaysFromCivil(2000, 1, 1);
  const long long seconds = days * 86400 + now.hour * 3600 + now.minute * 60 + now.second;
  return static_cast<std::uint32_t>(seconds > 0 ? seconds : 1);
}

Echomail::Echomail(const WorkDir& door_dir, LoadedSettings loaded, Clock& clock, Note note)
    : door_dir_(door_dir), loaded_(std::move(loaded)), clock_(clock), note_(std::move(note)) {}

std::optional<MessageArea> Echomail::Area() {
  if (loaded_.state != NetState::kOn) {
    note_("network: " + loaded_.problem + "; ads are kept on this board only");
    return std::nullopt;
  }
  try {
    return MessageArea(door_dir_, loaded_.settings.messages);
  } catch (const DoorFailure& failed) {
    note_("network: the area's messages cannot be reached: " + Why(failed) + "; ads are kept on this board only");
    return std::nullopt;
  }
}

void Echomail::Settle(const FileSite& ads, const CopiesOf& copies) {
  if (loaded_.state != NetState::kOn) return;
  std::optional<MessageArea> opened;
  try {
    opened.emplace(door_dir_, loaded_.settings.messages);
  } catch (const DoorFailure&) {
    // An area that cannot be reached holds nothing to settle; a post says why it is not used.
    return;
  }
  const MessageArea& area = *opened;
  try {
    const auto temporaries = area.Temporaries();
    if (temporaries.empty()) return;
    Ledger ledger = Ledger::Load(ads.dir, FirstSerial(clock_.Now()));
    bool changed = false;
    for (const auto& name : temporaries) {
      const auto bytes = area.ReadTemporary(name, kMostMessageBytes);
      const auto message = bytes ? ReadStoredMessage(*bytes) : std::nullopt;
      const DoorKludge kludge = message ? DecodeDoorKludge(message->kludges) : DoorKludge{};
      bool publish = false;
      if (kludge.kind == KludgeKind::kAd) {
        // The ad reached the file: its message goes out. Otherwise the post never happened.
        publish = copies(kludge.record) > 0;
        if (!publish)
          changed |= std::erase_if(ledger.exported, [&](const ExportedAd& e) { return e.key == kludge.key; }) > 0;
      } else if (kludge.kind == KludgeKind::kWithdrawal) {
        // The removal happened when the exported ad is no longer in the file.
        const auto it = std::find_if(ledger.exported.begin(), ledger.exported.end(),
                                     [&](const ExportedAd& e) { return e.key == kludge.key; });
        publish = it == ledger.exported.end() || copies(it->record) == 0;
        if (publish && it != ledger.exported.end()) {
          ledger.exported.erase(it);
          changed = true;
        }
      }
      if (publish) {
        area.Publish(name);
      } else {
        area.Drop(name);
      }
    }
    if (changed) ledger.Save(ads.dir);
  } catch (const DoorFailure& failed) {
    note_("network: a message left by a change cut short could not be settled: " + Why(failed));
  }
}

void Echomail::PrepareAd(const FileSite& ads, const AdRecord& ad) {
  pending_.clear();
  withdrawing_.reset();
  auto area = Area();
  if (!area) return;
  try {
    Ledger ledger = Ledger::Load(ads.dir, FirstSerial(clock_.Now()));
    const AdKey key{loaded_.settings.address, ledger.TakeSerial()};
    ledger.exported.push_back({key, ad});
    // The serial is spent before any message carries it.
    ledger.Save(ads.dir);
    Step("ledger");
    const std::string name = MessageArea::TemporaryName(key.serial);
    area->WriteTemporary(name, MessageBytes(AdMessage(loaded_.settings, key, ad, clock_.Now())));
    pending_ = name;
    Step("message");
  } catch (const DoorFailure& failed) {
    note_("network: the ad's message could not be written: " + Why(failed) + "; the ad is kept on this board only");
    if (!pending_.empty()) area->Drop(pending_);
    pending_.clear();
  }
}

bool Echomail::PrepareRemoval(const FileSite& ads, const AdRecord& ad) {
  pending_.clear();
  withdrawing_.reset();
  Ledger ledger = Ledger::Load(ads.dir, FirstSerial(clock_.Now()));
  const std::string bytes = ad.Bytes();
  const std::uint64_t digest = RecordDigest(bytes);
  for (const auto& [key, imported] : ledger.imported)
    if (imported.digest == digest) return false;
  const auto it = std::find_if(ledger.exported.rbegin(), ledger.exported.rend(),
                               [&](const ExportedAd& e) { return e.record == ad; });
  if (it == ledger.exported.rend()) return true;
  const AdKey key = it->key;
  auto area = Area();
  if (!area) return true;
  try {
    const AdKey msgid{loaded_.settings.address, ledger.TakeSerial()};
    ledger.Save(ads.dir);
    const std::string name = MessageArea::TemporaryName(msgid.serial);
    area->WriteTemporary(name, MessageBytes(WithdrawalMessage(loaded_.settings, msgid, key, ad, clock_.Now())));
    pending_ = name;
    withdrawing_ = key;
    Step("message");
  } catch (const DoorFailure& failed) {
    note_("network: the withdrawal could not be written: " + Why(failed) + "; the ad is removed on this board only");
    if (!pending_.empty()) area->Drop(pending_);
    pending_.clear();
  }
  return true;
}

void Echomail::Publish(const FileSite& ads) {
  if (pending_.empty()) return;
  const std::string name = std::move(pending_);
  pending_.clear();
  try {
    Step("append");
    // The withdrawn ad's key goes before its withdrawal is put in place: a withdrawal left
    // under its temporary name whose key the ledger no longer holds is one whose ad is gone.
    if (withdrawing_) {
      Ledger ledger = Ledger::Load(ads.dir, FirstSerial(clock_.Now()));
      std::erase_if(ledger.exported, [&](const ExportedAd& e) { return e.key == *withdrawing_; });
      ledger.Save(ads.dir);
    }
    const MessageArea area(door_dir_, loaded_.settings.messages);
    area.Publish(name);
    Step("publish");
  } catch (const DoorFailure& failed) {
    note_("network: the message " + name + " could not be put in place: " + Why(failed) + "; the next change tries again");
  }
  withdrawing_.reset();
}

void Echomail::Drop(const FileSite& ads) noexcept {
  if (pending_.empty()) return;
  try {
    const MessageArea area(door_dir_, loaded_.settings.messages);
    area.Drop(pending_);
    if (!withdrawing_) {
      const auto serial_of = MessageArea::TemporaryName;
      Ledger ledger = Ledger::Load(ads.dir, FirstSerial(clock_.Now()));
      std::erase_if(ledger.exported, [&](const ExportedAd& e) { return serial_of(e.key.serial) == pending_; });
      ledger.Save(ads.dir);
    }
  } catch (...) {
    // What stays is settled by the next change: its ad is not in the file.
  }
  pending_.clear();
  withdrawing_.reset();
}

void Echomail::Purged(const FileSite& ads, std::string_view today) {
  try {
    Ledger ledger = Ledger::Load(ads.dir, FirstSerial(clock_.Now()));
    if (ledger.Prune(today)) ledger.Save(ads.dir);
  } catch (const DoorFailure& failed) {
    note_("network: the ledger could not be pruned: " + Why(failed));
  }
}

std::function<bool(const AdRecord& ad)> Echomail::OtherBoardsAds(const FileSite& ads) {
  std::unordered_set<std::uint64_t> digests;
  try {
    const Ledger ledger = Ledger::Load(ads.dir, 1);
    for (const auto& [key, imported] : ledger.imported) digests.insert(imported.digest);
  } catch (const DoorFailure& failed) {
    note_("network: the ledger cannot be read: " + Why(failed));
  }
  return [digests = std::move(digests)](const AdRecord& ad) { return digests.contains(RecordDigest(ad.Bytes())); };
}

std::unique_ptr<Echomail> NetworkOf(brtr::Door& door) {
  LoadedSettings loaded = LoadNetSettings(door.Dir(), kNetSettingsFileName, true);
  if (loaded.state == NetState::kOff) return nullptr;
  if (loaded.state == NetState::kBroken)
    door.NoteToSysop("network: " + loaded.problem + "; ads are kept on this board only");
  return std::make_unique<Echomail>(door.Dir(), std::move(loaded), door.platform().clock,
                                    [&door](const std::string& line) { door.NoteToSysop(line); });
}

}  // namespace brtr::ftn
