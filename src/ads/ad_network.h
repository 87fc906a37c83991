// What the ad file tells an echomail network of its changes. The ads never know the network's
// formats: main hands them an AdNetwork when the board has network settings. Every call but
// OtherBoardsAds is made while brtr.lck is held, so the network's files change with the ads.
#pragma once

#include <functional>
#include <string_view>

#include "platform/files.h"

namespace brtr {

struct AdRecord;

class AdNetwork {
 public:
  virtual ~AdNetwork() = default;

  // How many records byte-for-byte equal to an ad the ad file holds now.
  using CopiesOf = std::function<int(const AdRecord& ad)>;
  // At the start of every change of the ad file at `ads` (the site brtr.dat leads to): what a
  // change cut short left behind is finished, or dropped when its ad never reached the file.
  virtual void Settle(const FileSite& ads, const CopiesOf& copies) = 0;

  // Before `ad` is appended: its message is made ready, not yet where the tosser looks.
  virtual void PrepareAd(const FileSite& ads, const AdRecord& ad) = 0;
  // Before `ad` is removed by a caller of this board: false when it is another board's ad,
  // which no caller here may remove (nothing changes then); otherwise its withdrawal is made
  // ready when this board exported it.
  virtual bool PrepareRemoval(const FileSite& ads, const AdRecord& ad) = 0;
  // The change is on disk: what was made ready goes to the tosser.
  virtual void Publish(const FileSite& ads) = 0;
  // The change failed: what was made ready is dropped.
  virtual void Drop(const FileSite& ads) noexcept = 0;
  // After the purge of `today`: what the network keeps of expired ads goes.
  virtual void Purged(const FileSite& ads, std::string_view today) = 0;

  // Whether an ad came from another board, so no caller of this board may remove it: a
  // snapshot taken now (no lock held), for listing a caller's own ads.
  virtual std::function<bool(const AdRecord& ad)> OtherBoardsAds(const FileSite& ads) = 0;
};

}  // namespace brtr
