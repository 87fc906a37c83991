// Menu choice "Q": the plain and ANSI bulletins of every ad, written as the caller quits.
#pragma once

#include <string>

#include "ads/activity.h"

namespace brtr {

class Bulletins : AdActivity {
 public:
  explicit Bulletins(AdDesk& desk) : AdActivity(desk) {}

  // Writes both bulletins, then hands the caller back to the BBS.
  [[noreturn]] void WriteBulletins();

 private:
  // Builds both bulletins from the ad file and writes them, with the carrier watch held.
  void WriteBulletinFiles(const std::string& plain_path, const std::string& ansi_path);
};

}  // namespace brtr
