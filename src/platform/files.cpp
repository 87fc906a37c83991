#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/failure.h"
#include "platform/termination.h"

namespace brtr {
namespace {

// New files get 0666 less the umask: under umask 002 in a setgid directory the users of one
// group share them.
int OpenAt(const WorkDir& dir, const std::string& path, int flags, mode_t mode = 0666) {
  if (path.empty() || path.find('\0') != std::string::npos) FailAt(failure::kBadFileName, path);
  int fd;
  do {
    fd = ::openat(dir.fd(), path.c_str(), flags | O_CLOEXEC, mode);
    // An open that waits (a FIFO for a reader to come) ends on a termination signal.
    if (fd < 0 && errno == EINTR && TerminationSignalled()) throw Terminated{};
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) FailFromErrnoAt(errno, path);
  return fd;
}

void WriteFully(int fd, std::string_view data, off_t offset, bool positioned) {
  while (!data.empty()) {
    const ssize_t n = positioned ? ::pwrite(fd, data.data(), data.size(), offset)
                                 : ::write(fd, data.data(), data.size());
    // A write that waits (a FIFO whose reader takes nothing) ends on a termination signal,
    // which makes it fail (EINTR) or come back short.
    if (n < 0) {
      if (errno == EINTR && TerminationSignalled()) throw Terminated{};
      if (errno == EINTR) continue;
      FailFromErrno(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
    if (!data.empty() && TerminationSignalled()) throw Terminated{};
  }
}

// The directory part of a path, for flushing a rename to disk.
std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The last part of a path.
std::string BaseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void SyncDirectoryOf(const WorkDir& dir, const std::string& path) {
  const int fd = ::openat(dir.fd(), DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // the rename itself has happened; flushing the entry is best effort
  ::fsync(fd);
  ::close(fd);
}

// Takes `lock` on `fd`, waiting while another node holds it; a termination signal ends the
// wait (the signal handlers interrupt it, and the flag is looked at before each try).
void WaitForLock(int fd, struct flock& lock) {
  for (;;) {
    if (TerminationSignalled()) throw Terminated{};
    if (::fcntl(fd, F_SETLKW, &lock) == 0) return;
    if (errno != EINTR) FailFromErrno(errno);
  }
}

}  // namespace

WorkDir::WorkDir(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) FailFromErrnoAt(errno, path);
}

WorkDir::WorkDir(const WorkDir& base, const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) FailAt(failure::kBadFileName, path);
  fd_ = ::openat(base.fd(), path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) FailFromErrnoAt(errno, path);
}

WorkDir::~WorkDir() {
  if (fd_ >= 0) ::close(fd_);
}

WorkDir::WorkDir(WorkDir&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

WorkDir& WorkDir::operator=(WorkDir&& other) noexcept {
  std::swap(fd_, other.fd_);
  return *this;
}

namespace {

// As many links in a row as the kernel follows before it gives up (ELOOP).
constexpr int kMaxLinks = 40;

std::string ReadLink(const WorkDir& dir, const std::string& name, std::size_t size_hint) {
  std::vector<char> target(size_hint + 2);
  for (;;) {
    const ssize_t n = ::readlinkat(dir.fd(), name.c_str(), target.data(), target.size());
    if (n < 0) FailFromErrno(errno);
    if (static_cast<std::size_t>(n) < target.size()) return std::string(target.data(), static_cast<std::size_t>(n));
    target.resize(target.size() * 2);  // the link changed under us, or its size was not known
  }
}

// A link made by root, by the door's own user or by the owner of its directory.
bool TrustedLink(const WorkDir& dir, const struct stat& link) {
  if (link.st_uid == 0 || link.st_uid == ::geteuid()) return true;
  struct stat holder {};
  if (::fstat(dir.fd(), &holder) != 0) FailFromErrno(errno);
  return link.st_uid == holder.st_uid;
}

}  // namespace

FileSite FollowLinks(const WorkDir& dir, const std::string& path) try {
  if (path.empty() || path.find('\0') != std::string::npos) Fail(failure::kBadFileName);
  FileSite site{WorkDir(dir, DirectoryOf(path)), BaseName(path)};
  for (int links = 0;; ++links) {
    if (site.name.empty()) Fail(failure::kBadFileName);
    struct stat entry {};
    if (::fstatat(site.dir.fd(), site.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return site;  // created here by whoever opens it first
      FailFromErrno(errno);
    }
    if (!S_ISLNK(entry.st_mode)) return site;
    if (links == kMaxLinks) FailFromErrno(ELOOP);
    if (!TrustedLink(site.dir, entry)) Fail(failure::kPermissionDenied);
    const std::string target = ReadLink(site.dir, site.name, static_cast<std::size_t>(entry.st_size));
    if (target.empty()) Fail(failure::kBadFileName);
    // A relative target is taken from the directory that holds the link.
    site = FileSite{WorkDir(site.dir, DirectoryOf(target)), BaseName(target)};
  }
} catch (DoorFailure& failed) {
  // The sysop is told of the path as the configuration gives it, not of a part of it.
  failed.path = path;
  throw;
}

void RequireRegularFile(const FileSite& site) {
  struct stat st {};
  if (::fstatat(site.dir.fd(), site.name.c_str(), &st, 0) != 0) {
    if (errno == ENOENT) return;
    FailFromErrno(errno);
  }
  if (!S_ISREG(st.st_mode)) Fail(failure::kBadFileName);
}

File::File(const WorkDir& dir, const std::string& path, Mode mode, Links links) : path_(path) {
  int flags = 0;
  switch (mode) {
    case Mode::kRead:
      flags = O_RDONLY;
      break;
    case Mode::kReadWrite:
      flags = O_RDWR | O_CREAT;
      break;
    case Mode::kTruncate:
      flags = O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case Mode::kAppend:
      // Never waits: a FIFO nobody reads is refused at once, a full one takes nothing.
      flags = O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY;
      break;
    case Mode::kWrite:
      // A path that is a terminal must not become the door's controlling terminal; the open
      // never waits for a FIFO's reader (none there is refused), the writes wait as they must.
      flags = O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK;
      break;
    case Mode::kCreateNew:
      flags = O_WRONLY | O_CREAT | O_EXCL;
      break;
    case Mode::kReadInput:
      // Not even the open may wait (a FIFO nobody writes to).
      flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
      break;
    case Mode::kRecords:
      // Should the name have become a FIFO or a device since it was looked at, the open still
      // neither waits nor takes a terminal; a regular file's reads and writes never wait anyway.
      flags = O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY;
      break;
  }
  if (links == Links::kRefuse) flags |= O_NOFOLLOW;
  fd_ = OpenAt(dir, path, flags);
  if (mode == Mode::kWrite && ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK) != 0) {
    const int err = errno;
    Close();
    FailFromErrnoAt(err, path);
  }
  if (mode == Mode::kReadInput || mode == Mode::kRecords) {
    struct stat st {};
    const bool regular = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    if (!regular) {
      Close();
      FailAt(failure::kBadFileName, path);
    }
  }
}

File::~File() { Close(); }

File::File(File&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) { other.fd_ = -1; }

void File::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::uint64_t File::Size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) FailFromErrnoAt(errno, path_);
  return static_cast<std::uint64_t>(st.st_size);
}

std::size_t File::ReadAt(std::uint64_t offset, char* data, std::size_t length) const {
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(fd_, data + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      FailFromErrnoAt(errno, path_);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::string File::ReadAt(std::uint64_t offset, std::size_t length) const {
  std::string data(length, '\0');
  data.resize(ReadAt(offset, data.data(), length));
  return data;
}

std::string File::ReadAll() const { return ReadAt(0, static_cast<std::size_t>(Size())); }

void File::WriteAt(std::uint64_t offset, std::string_view data) try {
  WriteFully(fd_, data, static_cast<off_t>(offset), true);
} catch (DoorFailure& failed) {
  NamePath(failed, path_);
  throw;
}

void File::Append(std::string_view data) try {
  WriteFully(fd_, data, 0, false);
} catch (DoorFailure& failed) {
  NamePath(failed, path_);
  throw;
}

void File::Truncate(std::uint64_t length) {
  while (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) FailFromErrnoAt(errno, path_);
  }
}

void File::Sync() {
  if (::fsync(fd_) != 0) FailFromErrnoAt(errno, path_);
}

std::vector<std::string> ReadTextLines(const WorkDir& dir, const std::string& path, std::size_t max_lines) {
  const File file(dir, path, File::Mode::kReadInput);
  constexpr std::size_t kChunk = 64 * 1024;
  std::vector<std::string> lines;
  std::string line;
  char chunk[kChunk];
  std::uint64_t at = 0;
  bool open_line = false;  // a line has begun that no line end has closed yet
  while (lines.size() < max_lines) {
    const std::size_t got = file.ReadAt(at, chunk, sizeof chunk);
    at += got;
    for (std::size_t i = 0; i < got && lines.size() < max_lines; ++i) {
      if (chunk[i] == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        line.clear();
        open_line = false;
      } else {
        line.push_back(chunk[i]);
        open_line = true;
      }
    }
    if (got < sizeof chunk) break;
  }
  if (open_line && lines.size() < max_lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

void RenameFile(const WorkDir& dir, const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) FailAt(failure::kBadFileName, to);
  if (::renameat(dir.fd(), from.c_str(), dir.fd(), to.c_str()) != 0) FailFromErrnoAt(errno, to);
  SyncDirectoryOf(dir, to);
}

namespace {

// Under the lock that guards its name, a work file found now was left by a door that was
// killed. It is removed and the new one made exclusively, so no link planted under that name
// in a shared directory is ever written through.
File NewWorkFile(const WorkDir& dir, const std::string& name) {
  if (name.empty()) Fail(failure::kBadFileName);
  ::unlinkat(dir.fd(), name.c_str(), 0);  // when it cannot be removed, the creation says why
  return File(dir, name, File::Mode::kCreateNew);
}

// The new file takes over the old one's owner, group and mode, so a rewrite never takes a
// shared file away from the other users of its group. Only root may keep another user as the
// owner. A group the door's user is not in cannot be kept either; the old mode then gives the
// new group no more than it gives everybody, as the new group was never trusted with it.
void TakeOverOwnership(int fd, const struct stat& old) {
  mode_t mode = old.st_mode & 07777;
  const bool group_kept = ::fchown(fd, old.st_uid, old.st_gid) == 0 || ::fchown(fd, -1, old.st_gid) == 0;
  if (!group_kept) mode = (mode & ~mode_t{070}) | ((mode & 07) << 3);
  if (::fchmod(fd, mode) != 0) FailFromErrno(errno);
}

}  // namespace

ReplacementFile::ReplacementFile(const WorkDir& dir, const std::string& path, const std::string& work_name)
    : dir_(dir), path_(path), work_name_(work_name), work_(NewWorkFile(dir, work_name)) {}

ReplacementFile::~ReplacementFile() {
  if (committed_) return;
  work_.Close();
  // A rewrite that failed (a full disk) leaves no work file filling the disk.
  ::unlinkat(dir_.fd(), work_name_.c_str(), 0);
}

void ReplacementFile::Append(std::string_view data) {
  constexpr std::size_t kChunk = 1 << 16;
  if (buffer_.empty() && data.size() >= kChunk) {
    work_.Append(data);
    return;
  }
  buffer_.append(data);
  if (buffer_.size() >= kChunk) {
    work_.Append(buffer_);
    buffer_.clear();
  }
}

void ReplacementFile::Commit() {
  work_.Append(buffer_);
  buffer_.clear();
  if (path_.empty()) Fail(failure::kBadFileName);
  struct stat old {};
  if (::fstatat(dir_.fd(), path_.c_str(), &old, 0) == 0) {
    TakeOverOwnership(work_.fd_, old);
  } else if (errno != ENOENT) {
    FailFromErrno(errno);
  }
  work_.Sync();
  work_.Close();
  RenameFile(dir_, work_name_, path_);
  committed_ = true;
}

RewrittenFile::RewrittenFile(const WorkDir& dir, const std::string& path) : file_(dir, path, File::Mode::kWrite) {
  struct stat st {};
  if (::fstat(file_.fd_, &st) != 0) FailFromErrnoAt(errno, path);
  regular_ = S_ISREG(st.st_mode);
}

void RewrittenFile::Write(std::string_view contents) {
  if (!regular_) {
    file_.Append(contents);
    return;
  }
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  try {
    WaitForLock(file_.fd_, lock);
  } catch (DoorFailure& failed) {
    NamePath(failed, file_.path_);
    throw;
  }
  try {
    file_.Truncate(0);
    file_.WriteAt(0, contents);
    file_.Sync();
  } catch (const DoorFailure&) {
    // Cut short: an empty file rather than a torn one, and the space given back.
    [[maybe_unused]] const int ignored = ::ftruncate(file_.fd_, 0);
    throw;
  }
  lock.l_type = F_UNLCK;
  ::fcntl(file_.fd_, F_SETLK, &lock);
}

void CopyFile(const WorkDir& dir, const std::string& from, const std::string& to) {
  const File source(dir, from, File::Mode::kRead);
  const std::string data = source.ReadAll();
  File copy(dir, to, File::Mode::kTruncate, File::Links::kRefuse);
  try {
    copy.Append(data);
    copy.Sync();
  } catch (...) {
    // A copy cut short (a full disk) is no copy: it is left empty rather than torn.
    try {
      copy.Truncate(0);
    } catch (const DoorFailure&) {
      // Nothing more can be done: the failure that cut it short is the one reported.
    }
    throw;
  }
}

FileLock::FileLock(const WorkDir& dir, const std::string& path) {
  fd_ = OpenAt(dir, path, O_RDWR | O_CREAT | O_NOFOLLOW);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  try {
    WaitForLock(fd_, lock);
  } catch (DoorFailure& failed) {
    ::close(fd_);
    NamePath(failed, path);
    throw;
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

FileLock::~FileLock() { ::close(fd_); }  // closing the descriptor releases the lock

}  // namespace brtr
