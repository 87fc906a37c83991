// The plain and ANSI bulletins of every ad, written at the quit.
#include <initializer_list>
#include <string>
#include <string_view>

#include "ads/bulletins.h"
#include "platform/files.h"

namespace brtr {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kSeparator = "-------------------------------------------------------------------";

// The names a LOCAL visit writes its bulletins under, in the door's directory.
constexpr const char* kLocalBulletin = "BRTR.BBS";
constexpr const char* kLocalAnsiBulletin = "BRTR.SCR";

// Colour codes of the ANSI bulletin: bright foregrounds, the BBS's own background kept.
constexpr std::string_view kClear = "\x1b[2J";
constexpr std::string_view kRed = "\x1b[1;31m";
constexpr std::string_view kGreen = "\x1b[1;32m";
constexpr std::string_view kYellow = "\x1b[1;33m";
constexpr std::string_view kCyan = "\x1b[1;36m";
constexpr std::string_view kWhite = "\x1b[1;37m";

// Every piece goes straight onto the end of the ad's text: no line is built apart.
void AddLine(std::string& file, std::initializer_list<std::string_view> pieces) {
  for (const std::string_view piece : pieces) file += piece;
  file += kLineEnd;
}

void AddPlainAd(std::string& file, const AdRecord& ad) {
  AddLine(file, {"USER: ", ad.user});
  AddLine(file, {"DATE: ", ad.date});
  AddLine(file, {"CATEGORY: ", ad.category});
  for (const std::string& line : ad.lines) AddLine(file, {line});
  AddLine(file, {kSeparator});
}

// Each ad of the ANSI bulletin begins on a cleared screen.
void AddAnsiAd(std::string& file, const AdRecord& ad) {
  AddLine(file, {kClear});
  AddLine(file, {kRed, "USER: ", kWhite, ad.user});
  AddLine(file, {kGreen, "DATE: ", kCyan, ad.date});
  AddLine(file, {kRed, "CATEGORY: ", kWhite, ad.category});
  for (const std::string& line : ad.lines) AddLine(file, {kYellow, line});
  AddLine(file, {kGreen, kSeparator});
}

// Holds the door's carrier watch while it is in scope.
class HeldCarrierWatch {
 public:
  explicit HeldCarrierWatch(Door& door) : door_(door), was_held_(door.CarrierWatchHeld) { door.CarrierWatchHeld = true; }
  ~HeldCarrierWatch() { door_.CarrierWatchHeld = was_held_; }
  HeldCarrierWatch(const HeldCarrierWatch&) = delete;
  HeldCarrierWatch& operator=(const HeldCarrierWatch&) = delete;

 private:
  Door& door_;
  bool was_held_;
};

}  // namespace

void Bulletins::WriteBulletins() {
  // Once the caller has quit, a hang-up does not cut the bulletins short: they are written
  // whole, then the lost carrier ends the visit as it does everywhere else.
  {
    const HeldCarrierWatch held(door_);
    t_.ClearScreen();
    t_.EndLine();
    t_.EndLine();
    const bool local = door_.IsLocalStart();
    WriteBulletinFiles(local ? kLocalBulletin : door_.Config.BulletinPath,
                       local ? kLocalAnsiBulletin : door_.Config.AnsiBulletinPath);
  }
  // What the caller was sent meanwhile goes out, so that a hang-up shows now.
  t_.FlushRemote();
  door_.CheckCarrier();
  door_.HandBack();
}

void Bulletins::WriteBulletinFiles(const std::string& plain_path, const std::string& ansi_path) {
  // Both are opened before anything is written, so a path that cannot be written fails
  // before the caller's screen is cleared for the ads and before either bulletin changes.
  RewrittenFile plain(door_.Dir(), plain_path);
  RewrittenFile ansi(door_.Dir(), ansi_path);
  // Two paths to one file: what the ANSI bulletin writes there is what stays.
  const bool plain_too = !plain.SameFileAs(ansi);
  file_.Open();
  const int count = file_.Count();
  // Each bulletin is the BBS's own file, written in place (through any links to it) whole
  // under its lock, so two nodes quitting at once never mix their lines. Both are locked in
  // the same order by every node. The ads go out in pieces as they are read, so the quit
  // holds a run of the ad file and a piece of each bulletin whatever the number of ads.
  if (plain_too) plain.Begin();
  ansi.Begin();
  // One pass over the ads builds both bulletins: each ad is read once.
  std::string plain_ad, ansi_ad;
  file_.ReadEach(count, [&](const AdRecord& ad) {
    Ad = ad;
    // The caller watches a blank screen while the bulletins are written.
    t_.ClearScreen();
    plain_ad.clear();
    ansi_ad.clear();
    AddPlainAd(plain_ad, Ad);
    AddAnsiAd(ansi_ad, Ad);
    if (plain_too) plain.Append(plain_ad);
    ansi.Append(ansi_ad);
    door_.PollHotKeys();
  });
  file_.Close();
  if (plain_too) plain.Finish();
  ansi.Finish();
}

}  // namespace brtr
