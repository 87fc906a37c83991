// The door's side of an echomail area: the AdNetwork the ads tell of every change, which
// writes an ad's message and a withdrawal's, keeps the ledger, and guards other boards' ads.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "ads/ad_network.h"
#include "ftn/ad_kludge.h"
#include "ftn/ledger.h"
#include "ftn/message_area.h"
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
  // ("ledger": the serial spent; "message": the message written under its temporary name;
  // "append": the ad file changed; "publish": the message in place); it may throw to stand for
  // a crash there.
  using StepHook = std::function<void(const char* step)>;

  // `loaded` is on or broken. With broken settings no message is written; every ad is still
  // saved on this board, other boards' ads stay guarded, and each change logs the problem.
  Echomail(const WorkDir& door_dir, LoadedSettings loaded, Clock& clock, Note note);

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
  void Step(const char* name) {
    if (step_) step_(name);
  }

  const WorkDir& door_dir_;
  LoadedSettings loaded_;
  Clock& clock_;
  Note note_;
  StepHook step_;
  // What PrepareAd or PrepareRemoval made ready: the temporary message, and for a withdrawal
  // the key of the ad withdrawn.
  std::string pending_;
  std::optional<AdKey> withdrawing_;
};

// The network of a visit: none when the door's directory has no brtrnet.cfg; otherwise one on
// its settings, told to the sysop's log through the door. Broken settings are logged here, at
// the start of the visit, and again at every change they keep from the network.
std::unique_ptr<Echomail> NetworkOf(brtr::Door& door);

}  // namespace brtr::ftn
