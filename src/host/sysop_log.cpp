// The sysop's log: syslog at once, standard error after the screen is put back unless it is the caller's.
#include "host/sysop_log.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>

namespace brtr {
namespace {

// BRTR_COM1 to BRTR_COM99 may name the caller's line.
constexpr int kHighestComPort = 99;

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::optional<int> Descriptor(std::string_view text) {
  int fd = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), fd);
  if (ec != std::errc{} || end != text.data() + text.size() || fd < 0) return std::nullopt;
  return fd;
}

// The line as a terminal or a log may show it: a path from a drop file can hold any bytes
// (escape sequences, NULs, a megabyte of them), so every byte outside printable ASCII is
// written as \xNN and the line is cut at a length a log takes.
std::string Printable(std::string_view line) {
  constexpr std::size_t kMostBytes = 1024;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  for (const char c : line) {
    if (shown.size() >= kMostBytes) {
      shown += "...";
      break;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
      shown += c;
    } else {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 15];
    }
  }
  return shown;
}

}  // namespace

bool SysopLog::StandardErrorIsCallers(int caller_handle) const {
  struct stat err {};
  if (::fstat(error_fd_, &err) != 0) return true;  // no standard error to write to
  const auto is_err_fd = [&](int fd) {
    struct stat st {};
    return fd >= 0 && ::fstat(fd, &st) == 0 && SameFile(st, err);
  };
  if (is_err_fd(caller_handle)) return true;
  for (int n = 1; n <= kHighestComPort && lookup_; ++n) {
    const char* value = lookup_(("BRTR_COM" + std::to_string(n)).c_str());
    if (value == nullptr) continue;
    const std::string_view text = value;
    if (text == "stdio") return true;
    std::optional<int> fd;
    if (text.starts_with("fd:")) fd = Descriptor(text.substr(3));
    if (text.starts_with("telnet:")) fd = Descriptor(text.substr(7));
    if (fd && is_err_fd(*fd)) return true;
    struct stat device {};
    if (!fd && !text.empty() && ::stat(value, &device) == 0 && SameFile(device, err)) return true;
  }
  return false;
}

void SysopLog::Note(std::string_view line, int caller_handle) {
  NoteInSyslog(line);
  if (!StandardErrorIsCallers(caller_handle)) kept_.push_back(Printable(line));
}

void SysopLog::NoteInSyslog(std::string_view line) {
  const std::string shown = Printable(line);
  ::openlog("barterama", LOG_PID, LOG_USER);
  ::syslog(LOG_ERR, "%s", shown.c_str());
  ::closelog();
}

void SysopLog::WriteKept() {
  for (const std::string& line : kept_) {
    const std::string text = "barterama: " + line + "\n";
    std::string_view rest = text;
    while (!rest.empty()) {
      const ssize_t n = ::write(error_fd_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  kept_.clear();
}

}  // namespace brtr
