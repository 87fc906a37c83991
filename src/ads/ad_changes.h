// The changes of brtr.dat, each made whole under brtr.lck: an ad appended, the expired ads
// purged, an ad removed. The echomail network, when there is one, is told of each under the
// same lock, so an ad and its message are written together or not at all.
#pragma once

#include <string_view>

#include "platform/files.h"

namespace brtr {

class AdNetwork;
struct AdRecord;

class AdChanges {
 public:
  explicit AdChanges(const WorkDir& dir) : dir_(dir) {}

  // The echomail network told of every change, under the same lock; none by default.
  void SetNetwork(AdNetwork* network) { network_ = network; }

  // Appends an ad under the lock and flushes it to disk.
  void Append(const AdRecord& ad);
  // Drops every ad that has expired on `today`, keeping order, by rewriting the file; when none
  // has expired (and no piece of a record trails), the file is left as it is, not rewritten.
  void PurgeExpired(std::string_view today);
  // Removes the record byte-for-byte equal to `ad` (preferring ad `number` when it is one),
  // after putting brtr.dat as it was in place of brtrbak.dat (through brtrbak.new, so a
  // removal that fails leaves the old backup whole). Returns false, changing nothing, when
  // none is left, or when the network says it is another board's ad. The file is copied, not
  // held, so a removal costs one run of memory however many ads there are.
  bool Remove(const AdRecord& ad, int number);

 private:
  const WorkDir& dir_;
  AdNetwork* network_ = nullptr;
};

}  // namespace brtr
