#include <initializer_list>
#include <string>
#include <string_view>

#include "ads/ads.h"
#include "platform/bulk_memory.h"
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

// Every piece goes straight onto the end of the bulletin's text: no line is built apart.
void AddLine(BulkText& file, std::initializer_list<std::string_view> pieces) {
  for (const std::string_view piece : pieces) file += piece;
  file += kLineEnd;
}

void AddPlainAd(BulkText& file, const AdRecord& ad) {
  AddLine(file, {"USER: ", ad.user});
  AddLine(file, {"DATE: ", ad.date});
  AddLine(file, {"CATEGORY: ", ad.category});
  for (const std::string& line : ad.lines) AddLine(file, {line});
  AddLine(file, {kSeparator});
}

// Each ad of the ANSI bulletin begins on a cleared screen.
void AddAnsiAd(BulkText& file, const AdRecord& ad) {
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

void Ads::WriteBulletins() {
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

void Ads::WriteBulletinFiles(const std::string& plain_path, const std::string& ansi_path) {
  // Both are opened before anything is written, so a path that cannot be written fails
  // before the caller's screen is cleared for the ads and before either bulletin changes.
  RewrittenFile plain(door_.Dir(), plain_path);
  RewrittenFile ansi(door_.Dir(), ansi_path);
  file_.Open();
  // One pass over the ads builds both bulletins: each ad is read once.
  const int count = file_.Count();
  BulkText plain_text, ansi_text;
  // Every ad takes the same room in a bulletin, its fields at full width: each text is given
  // its whole size at once rather than grown and copied again and again.
  AddPlainAd(plain_text, AdRecord{});
  AddAnsiAd(ansi_text, AdRecord{});
  plain_text.reserve(plain_text.size() * static_cast<std::size_t>(count));
  ansi_text.reserve(ansi_text.size() * static_cast<std::size_t>(count));
  plain_text.clear();
  ansi_text.clear();
  file_.ReadEach(count, [&](const AdRecord& ad) {
    Ad = ad;
    // The caller watches a blank screen while the bulletins are written.
    t_.ClearScreen();
    AddPlainAd(plain_text, Ad);
    AddAnsiAd(ansi_text, Ad);
    door_.PollHotKeys();
  });
  file_.Close();
  // Each bulletin is the BBS's own file, written in place in one go (through any links to it)
  // under a lock, so two nodes quitting at once never mix their lines.
  plain.Write(plain_text);
  ansi.Write(ansi_text);
}

void Ads::ShowInstructions() {
  t_.ClearScreen();
  t_.EndLine();
  t_.OutText = "                        << The Barterama Version 1.52 >>";
  t_.ShowYellow();
  t_.EndLine();
  t_.EndLine();
  t_.EndLine();

  using Color = void (Terminal::*)();
  struct Paragraph {
    Color color;
    const char* lines[3];
  };
  static constexpr Paragraph kParagraphs[] = {
      {&Terminal::ShowCyan,
       {"     The Barterama is an electronic classified ads section without the",
        "  classifications. It is a door for you to post what you are trying to",
        "  sell, what you want to buy, or what others want to buy or sell."}},
      {&Terminal::ShowGreen,
       {"          Ads consist of a topic which can be 70 characters in length and 5",
        "  description lines that consist of 79 characters each. NOTE: Lines do NOT",
        "  WORDWRAP!!!! You must hit a <C/R> after each line."}},
      {&Terminal::ShowYellow,
       {"     Once posted, an ad stays up for 30 days or until the posting user",
        "  decides to remove it, whichever comes first. A User cannot remove an ad if",
        "  he or she did not post it."}},
  };
  for (const Paragraph& paragraph : kParagraphs) {
    for (const char* line : paragraph.lines) {
      t_.OutText = line;
      (t_.*paragraph.color)();
      t_.EndLine();
    }
    t_.EndLine();
  }
  t_.PagePause();
}

}  // namespace brtr
