// A three-board FTN echomail net on one machine for end-to-end tests: boards A, B and C linked
// A-B-C (B forwards), each with its own directory, crashmail settings, binkd on its own loopback
// port, and the echomail area BARTERAMA stored as *.MSG; and the hops that move mail between them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/pty_process.h"

namespace brtr::test {

// The Debian programs of the net, by full path.
inline constexpr const char* kBinkd = "/usr/sbin/binkd";
inline constexpr const char* kCrashmail = "/usr/bin/crashmail";
inline constexpr const char* kCrashwrite = "/usr/bin/crashwrite";
inline constexpr const char* kTimeout = "/usr/bin/timeout";

// What of binkd and crashmail is not installed here ("" when all is), for a test's skip message.
std::string MissingFtnPrograms();

// The header of an FTS-0001 stored message (N.msg) and its text, the CRs of its lines kept.
struct StoredMessage {
  std::string from, to, subject, date_time;
  std::uint16_t orig_zone = 0, orig_net = 0, orig_node = 0, orig_point = 0;
  std::uint16_t dest_zone = 0, dest_net = 0, dest_node = 0, dest_point = 0;
  std::uint16_t attributes = 0;
  std::string text;  // up to the NUL that ends it
};
inline constexpr std::uint16_t kAttrLocal = 0x100;
inline constexpr std::uint16_t kAttrSent = 0x008;

// The bytes of a stored message: the 190-byte header (each text field cut to leave room for its
// NUL), then the text and one NUL.
std::string StoredMessageBytes(const StoredMessage& message);
// A stored message's file read back; nothing when it is shorter than the header.
std::optional<StoredMessage> ReadStoredMessage(const std::filesystem::path& path);

// One board of the net.
struct FtnBoard {
  std::string name;     // "a", "b", "c"
  std::string address;  // "21:1/100"
  int port = 0;         // binkd's loopback port, picked free at run time
  std::filesystem::path dir;
  std::vector<FtnBoard*> links;

  std::filesystem::path Prefs() const { return dir / "crashmail.prefs"; }
  std::filesystem::path BinkdConfig() const { return dir / "binkd.cfg"; }
  std::filesystem::path Inbound() const { return dir / "in"; }
  std::filesystem::path Outbound() const { return dir / "out"; }
  // The echomail area BARTERAMA, and crashmail's BAD area, as *.MSG directories.
  std::filesystem::path Area() const { return dir / "msg/barterama"; }
  std::filesystem::path BadArea() const { return dir / "msg/bad"; }
  // The door's working directory (brtr.dat, brtrnet.cfg, door.cfg, DOOR.SYS).
  std::filesystem::path DoorDir() const { return dir / "door"; }
  std::filesystem::path DoorPath(const std::string& name) const { return DoorDir() / name; }
  // The numbered messages of an area (N.msg, 1.msg the high-water mark left out), by number.
  std::vector<std::filesystem::path> Messages() const;
  std::vector<std::filesystem::path> BadMessages() const;
};

// The end of one program run to completion.
struct ProgramRun {
  ExitStatus status;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs a program (full path) with its arguments under `timeout`, in `dir`, to its end, with
// standard output and standard error on pipes and no BRTR_COM1 in its environment.
ProgramRun RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                      int timeout_seconds = 20);

class FtnNet {
 public:
  // Writes every board's settings below `root` (a fresh directory; its paths must stay short,
  // since crashmail cuts area paths past 80 characters). The door's directory of each board
  // gets a brtrnet.cfg for the area. Throws std::runtime_error when something cannot be made.
  explicit FtnNet(const std::filesystem::path& root);
  // Stops the servers that still run.
  ~FtnNet();
  FtnNet(const FtnNet&) = delete;
  FtnNet& operator=(const FtnNet&) = delete;

  FtnBoard& A() { return boards_[0]; }
  FtnBoard& B() { return boards_[1]; }
  FtnBoard& C() { return boards_[2]; }
  const std::filesystem::path& Root() const { return root_; }

  // Starts `binkd -s` of every board and waits until each listens; what went wrong, or "".
  std::string Start();
  // Stops every server by its pid (its process group: binkd's session children too) and
  // waits for each; what went wrong, or "".
  std::string Stop();
  // Pids of the servers still running.
  std::vector<int> ServerPids() const;

  // crashmail SCAN on `board`: new local messages of the area packed for its links.
  std::string Scan(FtnBoard& board);
  // binkd -p -P: `from` polls `to`, sends what it has queued for it and takes what `to` has
  // for it. A failed session leaves the queue for `to`: that is reported, as binkd exits 0.
  std::string Poll(FtnBoard& from, FtnBoard& to);
  // crashmail TOSS on `board`: its inbound stored in the area and packed for its other links.
  std::string Toss(FtnBoard& board);
  // Scan on `from`, poll from `from` to `to`, toss on `to`.
  std::string Hop(FtnBoard& from, FtnBoard& to);

  // The last outputs of each program, for failure messages.
  std::string Log() const { return log_; }

 private:
  std::string Run(const std::string& what, const std::vector<std::string>& argv, const FtnBoard& board);
  void WriteSettings(const FtnBoard& board) const;

  std::filesystem::path root_;
  std::vector<FtnBoard> boards_;
  std::vector<std::unique_ptr<PtyProcess>> servers_;
  std::string log_;
};

}  // namespace brtr::test
