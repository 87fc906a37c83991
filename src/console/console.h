// The sysop's console over a Unix-domain socket, as tmux and screen let a terminal attach to
// a session that runs elsewhere: every visit offers its local screen and keyboard in a
// directory of the user's own, `barterama --list` shows the visits, and `barterama --attach`
// makes the current terminal the sysop's.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "platform/env_lookup.h"

namespace brtr::console {

// Where this user's visits offer their consoles: $XDG_RUNTIME_DIR/barterama when that is set,
// else /tmp/barterama-<uid>.
std::string Directory(const EnvLookup& lookup);

// Makes sure `dir` is a directory of the user's alone, creating it (mode 0700) when missing
// and `create` is set. Nothing when it is fit; else what is wrong, for the sysop to read.
std::optional<std::string> CheckDirectory(const std::string& dir, bool create);

// A visit's socket in the directory: named after its process id.
std::string SocketPath(const std::string& dir, long pid);

// What goes between a visit and a console: a frame of one type byte, the payload's length
// (4 bytes, least significant first) and the payload.
namespace frame {
// From the console.
// "rows cols": become the visit's console. The console's terminal may come along (SCM_RIGHTS):
// the visit then reads its keys and draws on it itself, and no kKeys or kDraw frames pass.
inline constexpr char kAttach = 'A';
inline constexpr char kInfo = 'I';    // tell what --list shows, then hang up
inline constexpr char kKeys = 'K';    // what was typed on the console's terminal
inline constexpr char kWindow = 'W';  // "rows cols": the terminal's new size
inline constexpr char kShellEnded = 'E';
// From the visit.
inline constexpr char kDraw = 'D';      // bytes for the console's terminal
inline constexpr char kRunShell = 'S';  // the sysop's Alt+D: run the shell there
inline constexpr char kGoodbye = 'X';   // a line to show, then detach
inline constexpr char kStatus = 'L';    // the line --list prints
}  // namespace frame

// The key that detaches a console (Ctrl+], as telnet's escape key), and what it then shows.
inline constexpr char kDetachKey = 0x1d;
inline constexpr const char* kDetachedText = "Detached; the visit goes on.";

// The most a frame may carry; more is a broken peer.
inline constexpr std::size_t kMaxPayload = 1 << 20;

std::string Frame(char type, std::string_view payload);

// Frames out of a byte stream that may split them anywhere.
class FrameReader {
 public:
  void Feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole frame, if one has come.
  std::optional<std::pair<char, std::string>> Next();
  // A frame longer than any peer sends: the peer is broken, or hostile.
  bool Broken() const { return broken_; }

 private:
  std::string buffer_;
  bool broken_ = false;
};

// "rows cols", as the console tells its terminal's size; nothing when it is no such text.
std::optional<std::pair<int, int>> ParseSize(std::string_view text);

// Whether the process at the other end of the connected Unix socket `fd` runs as this
// process's own user. Only then does --attach hand the visit its terminal: root attaching to
// another user's visit keeps its terminal to itself and is served by frames.
bool PeerIsOwnUser(int fd);

// barterama --list: one line per running visit; stale sockets of visits that are gone are
// removed. Returns the exit status.
int List(const EnvLookup& lookup, std::ostream& out);

// barterama --attach [PID]: the current terminal becomes the visit's console until Ctrl+]
// detaches it or the visit ends. Returns the exit status.
int Attach(std::optional<long> pid, const EnvLookup& lookup);

}  // namespace brtr::console
