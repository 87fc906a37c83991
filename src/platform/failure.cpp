// Failure numbers from errno, and the DoorFailure the trap receives.
#include "platform/failure.h"

#include <cerrno>

namespace brtr {

// Sorts errno values into the door's failure numbers and throws them as DoorFailure, with the path
// and the errno where the caller has them. The Fail functions never return, and FailureName turns
// a number back into words.
int FailureFromErrno(int err) {
  switch (err) {
    case ENOENT:
      return failure::kFileNotFound;
    case ENAMETOOLONG:
    case EINVAL:
      return failure::kBadFileName;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
      return failure::kPermissionDenied;
    case EIO:
      return failure::kDeviceIo;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:  // past the file-size limit the BBS set
      return failure::kDiskFull;
    case ENOTDIR:
      return failure::kPathNotFound;
    default:
      // Every errno not listed ends here, even 0, so the result is always a usable failure number.
      return failure::kPathFileAccess;
  }
}

void Fail(int number) { throw DoorFailure{number}; }

void FailFromErrno(int err) { throw DoorFailure{FailureFromErrno(err), "", err}; }

// The path is copied into the exception, since the view's text may be gone once the stack unwinds.
void FailAt(int number, std::string_view path) { throw DoorFailure{number, std::string(path)}; }

void FailFromErrnoAt(int err, std::string_view path) {
  throw DoorFailure{FailureFromErrno(err), std::string(path), err};
}

void NamePath(DoorFailure& failed, std::string_view path) {
  // A path already recorded stays, so a handler further out can offer its own name without hiding
  // the more exact one.
  if (failed.path.empty()) failed.path = path;
}

std::string FailureName(int number) {
  switch (number) {
    case failure::kUnknownSpeed:
      return "Unknown speed";
    case failure::kFileNotFound:
      return "File not found";
    case failure::kDeviceIo:
      return "Device I/O error";
    case failure::kDiskFull:
      return "Disk full";
    case failure::kInputPastEnd:
      return "Input past end of file";
    case failure::kBadFileName:
      return "Bad file name specified";
    case failure::kPermissionDenied:
      return "Permission denied";
    case failure::kPathFileAccess:
      return "Path/File access error";
    case failure::kPathNotFound:
      return "Path not found";
    default:
      return "Failure";
  }
}

}  // namespace brtr
