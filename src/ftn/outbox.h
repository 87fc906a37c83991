// The message a change of the ads sends: written under a temporary name before the ad file
// changes, and put in place once the change is on disk, the export ledger told in between.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ads/ad_file.h"
#include "ftn/ad_kludge.h"
#include "ftn/export_ledger.h"
#include "ftn/message_area.h"
#include "ftn/settings.h"
#include "ftn/stored_message.h"
#include "platform/clock.h"

namespace brtr::ftn {

class Outbox {
 public:
  // Called with the name of each step as it is reached (see Echomail::StepHook).
  using StepHook = std::function<void(const char* step)>;

  Outbox(const NetSettings& net, Clock& clock, const StepHook& step) : net_(net), clock_(clock), step_(step) {}

  // Writes the message of `ad` (of a post) or of the withdrawal of `exported` (of a removal),
  // under the serial `serial`, in `area`. Throws the DoorFailure of a message not written,
  // leaving nothing behind.
  void PrepareAd(const MessageArea& area, std::uint32_t serial, const AdRecord& ad);
  void PrepareWithdrawal(const MessageArea& area, std::uint32_t serial, const ExportedAd& exported, const AdRecord& ad);

  bool pending() const { return !name_.empty(); }
  const std::string& name() const { return name_; }
  // The change is on disk: the export ledger in `ledger_dir` is told, then the message goes
  // in place. A failure is thrown, the message left for the next change to settle.
  void Publish(const MessageArea& area, const WorkDir& ledger_dir, std::uint32_t first_serial);
  // The change failed: the message goes.
  void Drop(const MessageArea& area) noexcept;
  void Forget();

 private:
  void Write(const MessageArea& area, std::uint32_t serial, const StoredMessage& message);
  void Step(const char* name) const {
    if (step_) step_(name);
  }

  const NetSettings& net_;
  Clock& clock_;
  const StepHook& step_;
  // The temporary message; the ad exported under its key, or for a withdrawal the key of the
  // ad withdrawn and the withdrawal's own serial.
  std::string name_;
  AdKey key_;
  std::optional<AdRecord> exporting_;
  std::uint32_t serial_ = 0;
};

}  // namespace brtr::ftn
