#include "platform/failure.h"

#include <cerrno>

namespace brtr {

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
      return failure::kPathFileAccess;
  }
}

void Fail(int number) { throw DoorFailure{number}; }

void FailFromErrno(int err) { Fail(FailureFromErrno(err)); }

}  // namespace brtr
