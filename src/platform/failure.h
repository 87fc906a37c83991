// A failed file or device operation, carried to the door's failure trap.
#pragma once

#include <string>
#include <string_view>

namespace brtr {

// Failure numbers follow the classic BASIC numbering.
namespace failure {
inline constexpr int kUnknownSpeed = 39;
inline constexpr int kFileNotFound = 53;
inline constexpr int kDeviceIo = 57;
inline constexpr int kDiskFull = 61;
inline constexpr int kInputPastEnd = 62;
inline constexpr int kBadFileName = 64;
inline constexpr int kPermissionDenied = 70;
inline constexpr int kPathFileAccess = 75;
inline constexpr int kPathNotFound = 76;
}  // namespace failure

// Deliberately not a std::exception: only the trap catches it.
struct DoorFailure {
  int number;
  // The file or device that failed, as the door named it, and the system's error number:
  // for the sysop's log line; empty and 0 where the failure has none.
  std::string path = {};
  int err = 0;
};

// The failure number for an errno value of a file or device operation.
int FailureFromErrno(int err);

[[noreturn]] void Fail(int number);
[[noreturn]] void FailFromErrno(int err);
// The same, naming the file or device that failed.
[[noreturn]] void FailAt(int number, std::string_view path);
[[noreturn]] void FailFromErrnoAt(int err, std::string_view path);
// Names `path` in a failure that names none yet (one raised below a file's own operations).
void NamePath(DoorFailure& failed, std::string_view path);

// The name of a failure number for the sysop's log ("File not found").
std::string FailureName(int number);

}  // namespace brtr
