// Writes a change's message under its temporary name, and puts it in place after the ledger.
#include "ftn/outbox.h"

#include "ftn/ad_message.h"
#include "ftn/stored_message.h"

namespace brtr::ftn {

void Outbox::Write(const MessageArea& area, std::uint32_t serial, const StoredMessage& message) {
  const std::string name = MessageArea::TemporaryName(serial);
  area.WriteTemporary(name, MessageBytes(message));
  name_ = name;
  serial_ = serial;
}

void Outbox::PrepareAd(const MessageArea& area, std::uint32_t serial, const AdRecord& ad) {
  Forget();
  key_ = AdKey{net_.address, serial};
  exporting_ = ad;
  Write(area, serial, AdMessage(net_, key_, ad, clock_.Now()));
  Step("message");
}

void Outbox::PrepareWithdrawal(const MessageArea& area, std::uint32_t serial, const ExportedAd& exported,
                               const AdRecord& ad) {
  Forget();
  key_ = exported.key;
  Write(area, serial, WithdrawalMessage(net_, AdKey{net_.address, serial}, exported.key, ad, clock_.Now()));
  Step("message");
}

void Outbox::Publish(const MessageArea& area, const WorkDir& ledger_dir, std::uint32_t first_serial) {
  Step("append");
  // The ledger knows the ad's key, or that the withdrawn ad is gone, before the message is put
  // in place: a temporary message whose change the ledger shows is one to put in place.
  ExportLedger ledger = ExportLedger::Load(ledger_dir, first_serial);
  if (exporting_) {
    ledger.Add(ledger_dir, {key_, *exporting_});
  } else {
    ledger.Remove(ledger_dir, key_, serial_);
  }
  Step("ledger");
  area.Publish(name_);
  Step("publish");
  Forget();
}

void Outbox::Drop(const MessageArea& area) noexcept {
  if (pending()) area.Drop(name_);
  Forget();
}

void Outbox::Forget() {
  name_.clear();
  key_ = AdKey{};
  exporting_.reset();
  serial_ = 0;
}

}  // namespace brtr::ftn
