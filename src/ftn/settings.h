// The echomail settings file brtrnet.cfg: the area's tag, the board's address, the origin line's
// text and the area's directory of stored messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ftn/address.h"
#include "platform/files.h"

namespace brtr::ftn {

inline constexpr const char* kNetSettingsFileName = "brtrnet.cfg";

// An origin line is at most this long: " * Origin: " text " (" address ")".
inline constexpr std::size_t kOriginLineWidth = 79;

struct NetSettings {
  std::string area;      // the echomail area's tag, as the tosser knows it
  FtnAddress address;    // this board's address
  std::string origin;    // the origin line's text; the address is added after it
  std::string messages;  // the directory of the area's *.msg files
};

// The settings read from a file, or the first thing wrong with it ("brtrnet.cfg line 3:
// Address "21:1" is not zone:net/node[.point]"), naming the file and, where there is one, the
// line.
struct ParsedSettings {
  std::optional<NetSettings> settings;
  std::string problem;
};

// One setting a line, "Keyword value", keywords in any case; blank lines and lines whose first
// non-blank is "#" are left out. Each of Area, Address, Origin and Messages once.
ParsedSettings ParseNetSettings(const std::vector<std::string>& lines, std::string_view file_name);
// The same from a file's bytes, lines ended by LF or CR LF.
ParsedSettings ParseNetSettingsText(std::string_view text, std::string_view file_name);

// Whether the network is off (no settings file), on, or asked for but broken.
enum class NetState { kOff, kOn, kBroken };
struct LoadedSettings {
  NetState state = NetState::kOff;
  NetSettings settings;
  std::string problem;  // for kBroken: what is wrong, for the sysop's log
};

// Reads the settings file `path` in `dir` as the door reads its other input files. A file that
// is not there is a network that is off when `absent_is_off`, else a problem.
LoadedSettings LoadNetSettings(const WorkDir& dir, const std::string& path, bool absent_is_off);

}  // namespace brtr::ftn
