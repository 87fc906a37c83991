// The plain and ANSI bulletins of every ad, written at the quit.
#include <cassert>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "ads/bulletins.h"
#include "ads/ad_file.h"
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

// Where each field lies in an ad's record, every field at its full width.
constexpr std::size_t kUserAt = 0;
constexpr std::size_t kDateAt = kUserAt + AdRecord::kUserWidth;
constexpr std::size_t kCategoryAt = kDateAt + AdRecord::kDateWidth;
constexpr std::size_t kLinesAt = kCategoryAt + AdRecord::kCategoryWidth;
static_assert(kLinesAt + AdRecord::kLines * AdRecord::kLineWidth == AdRecord::kSize);

// Every ad takes the same number of bytes in each bulletin, its fields being of fixed width.
constexpr std::size_t kPlainAdBytes = std::string_view("USER: ").size() + AdRecord::kUserWidth +
                                      std::string_view("DATE: ").size() + AdRecord::kDateWidth +
                                      std::string_view("CATEGORY: ").size() + AdRecord::kCategoryWidth +
                                      AdRecord::kLines * AdRecord::kLineWidth + kSeparator.size() +
                                      (3 + AdRecord::kLines + 1) * kLineEnd.size();
constexpr std::size_t kAnsiAdBytes =
    kClear.size() + kRed.size() + std::string_view("USER: ").size() + kWhite.size() + AdRecord::kUserWidth +
    kGreen.size() + std::string_view("DATE: ").size() + kCyan.size() + AdRecord::kDateWidth + kRed.size() +
    std::string_view("CATEGORY: ").size() + kWhite.size() + AdRecord::kCategoryWidth +
    AdRecord::kLines * (kYellow.size() + AdRecord::kLineWidth) + kGreen.size() + kSeparator.size() +
    (4 + AdRecord::kLines + 1) * kLineEnd.size();

// A piece of a bulletin, built in a buffer of its own: an ad's lines are copied straight from
// its record onto the end, and a full piece goes to the file as it is, so each byte of a
// bulletin is written into memory once.
class BulletinPiece {
 public:
  // A piece goes out once it holds RewrittenFile::kPieceBytes; one more ad always fits.
  explicit BulletinPiece(std::size_t ad_bytes)
      : room_(RewrittenFile::kPieceBytes + ad_bytes), bytes_(std::make_unique_for_overwrite<char[]>(room_)) {}

  bool Full() const { return size_ >= RewrittenFile::kPieceBytes; }
  std::string_view Bytes() const { return {bytes_.get(), size_}; }
  void Clear() { size_ = 0; }

  // One line: the pieces, then the line end.
  template <class... Pieces>
  void Line(const Pieces&... pieces) {
    (Put(pieces), ...);
    Put(kLineEnd);
  }

  std::size_t Size() const { return size_; }

 private:
  void Put(std::string_view piece) {
    assert(piece.size() <= room_ - size_);
    std::memcpy(bytes_.get() + size_, piece.data(), piece.size());
    size_ += piece.size();
  }

  std::size_t room_;
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
};

std::string_view Field(std::string_view record, std::size_t at, std::size_t width) {
  return {record.data() + at, width};
}

std::string_view DescriptionLine(std::string_view record, int i) {
  return Field(record, kLinesAt + static_cast<std::size_t>(i) * AdRecord::kLineWidth, AdRecord::kLineWidth);
}

// The nine lines of an ad in the plain bulletin, from its record's bytes.
void AddPlainAd(BulletinPiece& piece, std::string_view record) {
  [[maybe_unused]] const std::size_t before = piece.Size();
  piece.Line(std::string_view("USER: "), Field(record, kUserAt, AdRecord::kUserWidth));
  piece.Line(std::string_view("DATE: "), Field(record, kDateAt, AdRecord::kDateWidth));
  piece.Line(std::string_view("CATEGORY: "), Field(record, kCategoryAt, AdRecord::kCategoryWidth));
  for (int i = 0; i < AdRecord::kLines; ++i) piece.Line(DescriptionLine(record, i));
  piece.Line(kSeparator);
  assert(piece.Size() - before == kPlainAdBytes);
}

// The ten lines of an ad in the ANSI bulletin: each ad begins on a cleared screen.
void AddAnsiAd(BulletinPiece& piece, std::string_view record) {
  [[maybe_unused]] const std::size_t before = piece.Size();
  piece.Line(kClear);
  piece.Line(kRed, std::string_view("USER: "), kWhite, Field(record, kUserAt, AdRecord::kUserWidth));
  piece.Line(kGreen, std::string_view("DATE: "), kCyan, Field(record, kDateAt, AdRecord::kDateWidth));
  piece.Line(kRed, std::string_view("CATEGORY: "), kWhite, Field(record, kCategoryAt, AdRecord::kCategoryWidth));
  for (int i = 0; i < AdRecord::kLines; ++i) piece.Line(kYellow, DescriptionLine(record, i));
  piece.Line(kGreen, kSeparator);
  assert(piece.Size() - before == kAnsiAdBytes);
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
  // One pass over the ads builds both bulletins: each ad is read once, and its lines are
  // taken straight from its record's bytes (the fields at their full width, as in the file).
  BulletinPiece plain_piece(kPlainAdBytes), ansi_piece(kAnsiAdBytes);
  const auto send_full = [&] {
    if (plain_too && plain_piece.Full()) {
      plain.AppendWhole(plain_piece.Bytes());
      plain_piece.Clear();
    }
    if (ansi_piece.Full()) {
      ansi.AppendWhole(ansi_piece.Bytes());
      ansi_piece.Clear();
    }
  };
  file_.ReadRecordRuns(count, [&](std::string_view records) {
    for (std::size_t at = 0; at < records.size(); at += AdRecord::kSize) {
      const std::string_view record = records.substr(at, AdRecord::kSize);
      // The caller watches a blank screen while the bulletins are written.
      t_.ClearScreen();
      if (plain_too) AddPlainAd(plain_piece, record);
      AddAnsiAd(ansi_piece, record);
      send_full();
      door_.PollHotKeys();
    }
    // The activity's ad is the last one read, as after any pass over the ads.
    if (!records.empty()) Ad = AdRecord::FromBytes(records.substr(records.size() - AdRecord::kSize));
  });
  if (plain_too) plain.AppendWhole(plain_piece.Bytes());
  ansi.AppendWhole(ansi_piece.Bytes());
  file_.Close();
  if (plain_too) plain.Finish();
  ansi.Finish();
}

}  // namespace brtr
