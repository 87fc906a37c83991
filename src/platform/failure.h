// A failed file or device operation, carried to the door's failure trap.
#pragma once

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
};

// The failure number for an errno value of a file or device operation.
int FailureFromErrno(int err);

[[noreturn]] void Fail(int number);
[[noreturn]] void FailFromErrno(int err);

}  // namespace brtr
