// Exports ads and withdrawals as messages of the area, in step with the ad file under its lock:
// the message under a temporary name first, then the ad file, then the export ledger's line,
// then the message in place.
#include "ftn/echomail.h"

#include <algorithm>
#include <unordered_set>

#include "door/door.h"
#include "ftn/leftovers.h"
#include "ftn/ledger.h"
#include "platform/failure.h"
#include "terminal/failure_trap.h"

namespace brtr::ftn {
namespace {

std::string Why(const DoorFailure& failed) { return FailureNote(failed); }

}  // namespace

std::uint32_t FirstSerial(const LocalTime& now) {
  // Whole days since 1 January 2000, then the time of day: 2 January 2000 at 00:01:00 gives 86400
  // + 60 = 86460.
  const long long days = DaysFromCivil(now.year, now.month, now.day) - DaysFromCivil(2000, 1, 1);
  const long long seconds = days * 86400 + now.hour * 3600 + now.minute * 60 + now.second;
  // A clock set to the start of 2000 or earlier gives 1. The seconds fit 32 bits until the year
  // 2136.
  return static_cast<std::uint32_t>(seconds > 0 ? seconds : 1);
}

Echomail::Echomail(const WorkDir& door_dir, LoadedSettings loaded, Clock& clock, Note note)
    : door_dir_(door_dir), loaded_(std::move(loaded)), clock_(clock), note_(std::move(note)) {}

// An empty result is no failure to the callers: the change of the ad file goes on without a
// message.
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
  // Cleared first, so that a Settle that returns early does not leave the serial of an earlier one
  // in force.
  after_leftovers_ = 0;
  if (loaded_.state != NetState::kOn) return;
  std::optional<MessageArea> opened;
  try {
    opened.emplace(door_dir_, loaded_.settings.messages);
  } catch (const DoorFailure&) {
    // An area that cannot be reached holds nothing to settle; a post says why it is not used.
    return;
  }
  try {
    const auto temporaries = opened->Temporaries();
    // Taken before the settling, which may throw: NextSerial then still steps past the serials of
    // messages that remain under temporary names.
    after_leftovers_ = SerialAfter(temporaries);
    SettleLeftovers(*opened, temporaries, ads.dir, FirstSerial(clock_.Now()), copies);
  } catch (const DoorFailure& failed) {
    note_("network: a message left by a change cut short could not be settled: " + Why(failed));
  }
}

std::uint32_t Echomail::NextSerial(const ExportLedger& ledger) const {
  // With 500 from the ledger and 503 from the leftovers, the next message gets 503.
  return std::max(ledger.NextSerial(), after_leftovers_);
}

void Echomail::PrepareAd(const FileSite& ads, const AdRecord& ad) {
  outbox_.Forget();
  auto area = Area();
  if (!area) return;
  try {
    // The ledger is loaded inside the try, so a ledger that cannot be read costs the ad its
    // message but does not stop the post.
    outbox_.PrepareAd(*area, NextSerial(ExportLedger::Load(ads.dir, FirstSerial(clock_.Now()))), ad);
  } catch (const DoorFailure& failed) {
    note_("network: the ad's message could not be written: " + Why(failed) + "; the ad is kept on this board only");
    outbox_.Drop(*area);
  }
}

// False means the ad came from another board. True lets the removal go on, whether or not a
// withdrawal was made ready.
bool Echomail::PrepareRemoval(const FileSite& ads, const AdRecord& ad) {
  outbox_.Forget();
  const std::uint64_t digest = RecordDigest(ad.Bytes());
  // Both ledgers are read outside the try below: a failure here goes to the caller instead of
  // being logged.
  for (const auto& [key, imported] : Ledger::Load(ads.dir).imported)
    if (imported.digest == digest) return false;
  const ExportLedger ledger = ExportLedger::Load(ads.dir, FirstSerial(clock_.Now()));
  // The pointer leads into `ledger`, which must live until the withdrawal is prepared. Null means
  // no export of this record is known, so there is nothing to withdraw.
  const ExportedAd* exported = ledger.FindLatest(ad);
  if (exported == nullptr) return true;
  auto area = Area();
  if (!area) return true;
  try {
    outbox_.PrepareWithdrawal(*area, NextSerial(ledger), *exported, ad);
  } catch (const DoorFailure& failed) {
    note_("network: the withdrawal could not be written: " + Why(failed) + "; the ad is removed on this board only");
    outbox_.Drop(*area);
  }
  return true;
}

void Echomail::Publish(const FileSite& ads) {
  if (!outbox_.pending()) return;
  const std::string name = outbox_.name();
  try {
    // The area is opened anew inside the try, so one that has become unreachable since the prepare
    // step is logged like any other failure.
    outbox_.Publish(MessageArea(door_dir_, loaded_.settings.messages), ads.dir, FirstSerial(clock_.Now()));
  } catch (const DoorFailure& failed) {
    note_("network: the message " + name + " could not be put in place: " + Why(failed) + "; the next change tries again");
  }
  // Forgotten after a failure too; the retry comes from Settle, which finds the message by its
  // temporary name and not through this outbox.
  outbox_.Forget();
}

// Catches everything, because an exception leaving a noexcept function would end the program.
void Echomail::Drop(const FileSite&) noexcept {
  if (!outbox_.pending()) return;
  try {
    outbox_.Drop(MessageArea(door_dir_, loaded_.settings.messages));
  } catch (...) {
    // What stays is settled by the next change: its change is not in the ad file.
  }
  outbox_.Forget();
}

void Echomail::Purged(const FileSite& ads, std::string_view today) {
  try {
    // Must come before the other ledger is saved: exports still kept in an old brtrnet.dat are
    // moved to brtrexp.dat here, and the save may write brtrnet.dat without them.
    ExportLedger::Load(ads.dir, FirstSerial(clock_.Now())).Compact(ads.dir, today);
    Ledger ledger = Ledger::Load(ads.dir);
    if (ledger.Prune(today)) ledger.Save(ads.dir);
  } catch (const DoorFailure& failed) {
    note_("network: the ledger could not be pruned: " + Why(failed));
  }
}

std::function<bool(const AdRecord& ad)> Echomail::OtherBoardsAds(const FileSite& ads) {
  std::unordered_set<std::uint64_t> digests;
  try {
    for (const auto& [key, imported] : Ledger::Load(ads.dir).imported) digests.insert(imported.digest);
  } catch (const DoorFailure& failed) {
    note_("network: the ledger cannot be read: " + Why(failed));
  }
  // The function owns its set of digests, so it can outlive this call, but it does not know of ads
  // imported later.
  return [digests = std::move(digests)](const AdRecord& ad) { return digests.contains(RecordDigest(ad.Bytes())); };
}

std::unique_ptr<Echomail> NetworkOf(brtr::Door& door) {
  LoadedSettings loaded = LoadNetSettings(door.Dir(), kNetSettingsFileName, true);
  // Null stands for no network, so the caller must test for it.
  if (loaded.state == NetState::kOff) return nullptr;
  if (loaded.state == NetState::kBroken)
    door.NoteToSysop("network: " + loaded.problem + "; ads are kept on this board only");
  // The result keeps references to the door's directory and clock, and its note function one to
  // the door, so the door must outlive it.
  return std::make_unique<Echomail>(door.Dir(), std::move(loaded), door.platform().clock,
                                    [&door](const std::string& line) { door.NoteToSysop(line); });
}

}  // namespace brtr::ftn
