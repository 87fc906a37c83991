// The door's side of an echomail area: the AdNetwork the ads tell of every change, which
// writes an ad's message and a withdrawal's in step with the ad file, and guards other boards'
// ads from this board's callers.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "ads/ad_network.h"
#include "ftn/ad_kludge.h"
#include "ads/ad_file.h"
#include "ftn/export_ledger.h"
#include "ftn/message_area.h"
#include "ftn/outbox.h"
#include "ftn/settings.h"
#include "platform/clock.h"

#include <memory>

namespace brtr {
class Door;
}

namespace brtr::ftn {

// A new ledger's first serial: the seconds since 2000 by `now`, so a board whose ledger was
// lost does not give out its old serials again.
std::uint32_t FirstSerial(const LocalTime& now);

class Echomail final : public AdNetwork {
 public:
  // Tells the sysop's log of a problem.
  using Note = std::function<void(const std::string& line)>;
  // For tests that cut an export short: called with the name of each step as it is reached
  // ("message": the message written under its temporary name; "append": the ad file changed;
  // "ledger": the export ledger told, the serial spent; "publish": the message in place); it
  // may throw to stand for a crash there.
  using StepHook = std::function<void(const char* step)>;

  // `loaded` is on or broken. With broken settings no message is written; every ad is still
  // saved on this board, other boards' ads stay guarded, and each change logs the problem.
  Echomail(const WorkDir& door_dir, LoadedSettings loaded, Clock& clock, Note note);
  // Its outbox keeps references to its settings and hook.
  Echomail(const Echomail&) = delete;
  Echomail& operator=(const Echomail&) = delete;

  void Settle(const FileSite& ads, const CopiesOf& copies) override;
  void PrepareAd(const FileSite& ads, const AdRecord& ad) override;
  bool PrepareRemoval(const FileSite& ads, const AdRecord& ad) override;
  void Publish(const FileSite& ads) override;
  void Drop(const FileSite& ads) noexcept override;
  void Purged(const FileSite& ads, std::string_view today) override;
  std::function<bool(const AdRecord& ad)> OtherBoardsAds(const FileSite& ads) override;

  void SetStepHook(StepHook hook) { step_ = std::move(hook); }
  const LoadedSettings& settings() const { return loaded_; }

 private:
  // The area, or nothing (the problem logged) when the settings are broken or it cannot be opened.
  std::optional<MessageArea> Area();
  // The next serial: the ledger's, past any temporary message left behind.
  std::uint32_t NextSerial(const ExportLedger& ledger) const;

  const WorkDir& door_dir_;
  LoadedSettings loaded_;
  Clock& clock_;
  Note note_;
  StepHook step_;
  // The message PrepareAd or PrepareRemoval made ready.
  Outbox outbox_{loaded_.settings, clock_, step_};
  // The serial after those of the temporary messages the last Settle found.
  std::uint32_t after_leftovers_ = 0;
};

// The network of a visit: none when the door's directory has no brtrnet.cfg; otherwise one on
// its settings, told to the sysop's log through the door. Broken settings are logged here, at
// the start of the visit, and again at every change they keep from the network.
std::unique_ptr<Echomail> NetworkOf(brtr::Door& door);

}  // namespace brtr::ftn
