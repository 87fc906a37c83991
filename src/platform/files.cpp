// POSIX file helpers that turn errno into failure numbers: reads, writes, locks, safe rewrites.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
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
// The descriptor, or -1 with errno telling why.
int TryOpenAt(const WorkDir& dir, const std::string& path, int flags, mode_t mode = 0666) {
  if (path.empty() || path.find('\0') != std::string::npos) FailAt(failure::kBadFileName, path);
  int fd;
  do {
    fd = ::openat(dir.fd(), path.c_str(), flags | O_CLOEXEC, mode);
    // An open that waits (a FIFO for a reader to come) ends on a termination signal.
    if (fd < 0 && errno == EINTR && TerminationSignalled()) throw Terminated{};
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int OpenAt(const WorkDir& dir, const std::string& path, int flags, mode_t mode = 0666) {
  const int fd = TryOpenAt(dir, path, flags, mode);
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

// Gives up a POSIX record lock taken with WaitForLock; closing the file would too.
void Unlock(int fd) {
  struct flock lock {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  ::fcntl(fd, F_SETLK, &lock);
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

WorkDir WorkDir::Adopt(int fd) { return WorkDir(fd, Adopted{}); }

namespace {

// As many links as the kernel follows in one path before it gives up (ELOOP).
constexpr int kMaxLinks = 40;

// A descriptor closed when it goes out of scope, for the steps of following a path.
class PathFd {
 public:
  explicit PathFd(int fd) : fd_(fd) {}
  ~PathFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  PathFd(const PathFd&) = delete;
  PathFd& operator=(const PathFd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The entry `name` in a directory, opened as it is: a link is opened as the link, not followed.
int OpenEntry(int dir_fd, const std::string& name) {
  const int fd = ::openat(dir_fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) FailFromErrno(errno);
  return fd;
}

// The target of a link opened with OpenEntry: what the link that was looked at says, even if
// another link has taken its name since.
std::string ReadOpenedLink(int link_fd, std::size_t size_hint) {
  std::vector<char> target(size_hint + 2);
  for (;;) {
    const ssize_t n = ::readlinkat(link_fd, "", target.data(), target.size());
    if (n < 0) FailFromErrno(errno);
    if (static_cast<std::size_t>(n) < target.size()) return std::string(target.data(), static_cast<std::size_t>(n));
    target.resize(target.size() * 2);
  }
}

// A link made by root, by the door's own user or by the owner of its directory.
bool TrustedLink(int dir_fd, const struct stat& link) {
  if (link.st_uid == 0 || link.st_uid == ::geteuid()) return true;
  struct stat holder {};
  if (::fstat(dir_fd, &holder) != 0) FailFromErrno(errno);
  return link.st_uid == holder.st_uid;
}

// The target of the link `entry` (opened with OpenEntry from `dir_fd`), once it is trusted.
std::string TrustedTarget(int dir_fd, int entry, const struct stat& st, int& links) {
  if (++links > kMaxLinks) FailFromErrno(ELOOP);
  if (!TrustedLink(dir_fd, st)) Fail(failure::kPermissionDenied);
  std::string target = ReadOpenedLink(entry, static_cast<std::size_t>(st.st_size));
  if (target.empty()) Fail(failure::kBadFileName);
  return target;
}

// The directory `path` names, taken from `from`: every part of it is opened as it is, and a
// link on the way is followed only when trusted. Gives an O_PATH descriptor of it.
int OpenDirectoryPath(int from, const std::string& path, int& links) {
  PathFd here(path.starts_with('/') ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                    : ::fcntl(from, F_DUPFD_CLOEXEC, 0));
  if (here.get() < 0) FailFromErrno(errno);
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    const std::string part = path.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    PathFd entry(OpenEntry(here.get(), part));
    struct stat st {};
    if (::fstat(entry.get(), &st) != 0) FailFromErrno(errno);
    if (S_ISLNK(st.st_mode)) {
      const std::string target = TrustedTarget(here.get(), entry.get(), st, links);
      // A relative target is taken from the directory that holds the link.
      entry.reset(OpenDirectoryPath(here.get(), target, links));
    } else if (!S_ISDIR(st.st_mode)) {
      FailFromErrno(ENOTDIR);
    }
    here.reset(entry.release());
  }
  return here.release();
}

}  // namespace

FileSite FollowLinks(const WorkDir& dir, const std::string& path) try {
  if (path.empty() || path.find('\0') != std::string::npos) Fail(failure::kBadFileName);
  int links = 0;
  FileSite site{WorkDir::Adopt(OpenDirectoryPath(dir.fd(), DirectoryOf(path), links)), BaseName(path)};
  for (;;) {
    if (site.name.empty()) Fail(failure::kBadFileName);
    const int fd = ::openat(site.dir.fd(), site.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return site;  // created here by whoever opens it first
      FailFromErrno(errno);
    }
    const PathFd entry(fd);
    struct stat st {};
    if (::fstat(entry.get(), &st) != 0) FailFromErrno(errno);
    if (!S_ISLNK(st.st_mode)) return site;
    const std::string target = TrustedTarget(site.dir.fd(), entry.get(), st, links);
    site = FileSite{WorkDir::Adopt(OpenDirectoryPath(site.dir.fd(), DirectoryOf(target), links)), BaseName(target)};
  }
} catch (DoorFailure& failed) {
  // The sysop is told of the path as the configuration gives it, not of a part of it.
  failed.path = path;
  throw;
}

void RequireRegularFile(const FileSite& site) {
  struct stat st {};
  if (::fstatat(site.dir.fd(), site.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    FailFromErrno(errno);
  }
  if (S_ISLNK(st.st_mode)) Fail(failure::kPermissionDenied);
  if (!S_ISREG(st.st_mode)) Fail(failure::kBadFileName);
}

void RequireNothingOrRegularFile(const WorkDir& dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    FailFromErrno(errno);
  }
  if (S_ISDIR(st.st_mode)) FailFromErrno(EISDIR);
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) Fail(failure::kBadFileName);
}

namespace {

int OpenFlags(File::Mode mode) {
  switch (mode) {
    case File::Mode::kRead:
      return O_RDONLY;
    case File::Mode::kReadWrite:
      return O_RDWR | O_CREAT;
    case File::Mode::kTruncate:
      return O_WRONLY | O_CREAT | O_TRUNC;
    case File::Mode::kAppend:
      // Never waits: a FIFO nobody reads is refused at once, a full one takes nothing.
      return O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY;
    case File::Mode::kWrite:
      // A path that is a terminal must not become the door's controlling terminal; the open
      // never waits for a FIFO's reader (none there is refused), the writes wait as they must.
      return O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK;
    case File::Mode::kCreateNew:
      return O_WRONLY | O_CREAT | O_EXCL;
    case File::Mode::kReadInput:
      // Not even the open may wait (a FIFO nobody writes to).
      return O_RDONLY | O_NONBLOCK | O_NOCTTY;
    case File::Mode::kRecords:
      // Should the name have become a FIFO or a device since it was looked at, the open still
      // neither waits nor takes a terminal; a regular file's reads and writes never wait anyway.
      return O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY;
  }
  return O_RDONLY;
}

// What an opened file must be for its mode; the failure number when it is not, else 0.
int CheckOpened(int fd, File::Mode mode) {
  if (mode == File::Mode::kWrite && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    return FailureFromErrno(errno);
  }
  if (mode == File::Mode::kReadInput || mode == File::Mode::kRecords) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return failure::kBadFileName;
  }
  return 0;
}

// Whether a file the door writes in place is the directory's own: no second name elsewhere,
// and a file of the door's user, of root or of the directory's owner, or of the directory's
// group (the group every user of a shared ad directory is in). Anything but a regular file
// (a device such as /dev/null) passes: it is written as it is, never emptied.
bool DirectorysOwnFile(int fd, int dir_fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return true;
  if (st.st_nlink > 1) return false;
  if (st.st_uid == ::geteuid() || st.st_uid == 0) return true;
  struct stat holder {};
  if (::fstat(dir_fd, &holder) != 0) return false;
  return st.st_uid == holder.st_uid || st.st_gid == holder.st_gid;
}

}  // namespace

File::File(const WorkDir& dir, const std::string& path, Mode mode, Links links) : path_(path) {
  fd_ = OpenAt(dir, path, OpenFlags(mode) | (links == Links::kRefuse ? O_NOFOLLOW : 0));
  if (const int failed = CheckOpened(fd_, mode); failed != 0) {
    Close();
    FailAt(failed, path);
  }
}

File::File(const FileSite& site, Mode mode) : path_(site.name) {
  if (site.name.find('/') != std::string::npos) FailAt(failure::kBadFileName, path_);
  fd_ = TryOpenAt(site.dir, site.name, OpenFlags(mode) | O_NOFOLLOW);
  // The site held no link when it was found: a link there now (the one name the open took
  // has no other link to loop through) was put in its place since.
  if (fd_ < 0 && errno == ELOOP) FailAt(failure::kPermissionDenied, path_);
  if (fd_ < 0) FailFromErrnoAt(errno, path_);
  int failed = CheckOpened(fd_, mode);
  const bool in_place = mode == Mode::kWrite || mode == Mode::kAppend || mode == Mode::kRecords;
  if (failed == 0 && in_place && !DirectorysOwnFile(fd_, site.dir.fd())) failed = failure::kPermissionDenied;
  if (failed != 0) {
    Close();
    FailAt(failed, path_);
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

void File::WriteSyncedOrCutBack(std::uint64_t offset, std::string_view data, std::uint64_t old_length) {
  try {
    WriteAt(offset, data);
    Sync();
  } catch (...) {
    try {
      Truncate(old_length);
    } catch (const DoorFailure&) {
    }
    throw;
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

void RemoveLeftover(const WorkDir& dir, const std::string& name) {
  if (!name.empty()) ::unlinkat(dir.fd(), name.c_str(), 0);
}

void RenameFile(const WorkDir& dir, const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) FailAt(failure::kBadFileName, to);
  if (::renameat(dir.fd(), from.c_str(), dir.fd(), to.c_str()) != 0) FailFromErrnoAt(errno, to);
  SyncDirectoryOf(dir, to);
}

std::vector<std::string> DirectoryNames(const WorkDir& dir) {
  // A descriptor of its own: reading the entries moves its position.
  const int fd = ::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) FailFromErrnoAt(errno, ".");
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    const int err = errno;
    ::close(fd);
    FailFromErrnoAt(err, ".");
  }
  std::vector<std::string> names;
  errno = 0;
  while (const struct dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int err = errno;
  ::closedir(listing);
  if (err != 0) FailFromErrnoAt(err, ".");
  return names;
}

bool LinkNewName(const WorkDir& dir, const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) FailAt(failure::kBadFileName, to);
  if (::linkat(dir.fd(), from.c_str(), dir.fd(), to.c_str(), 0) != 0) {
    if (errno == EEXIST) return false;
    FailFromErrnoAt(errno, to);
  }
  SyncDirectoryOf(dir, to);
  return true;
}

bool MoveToNewName(const WorkDir& dir, const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) FailAt(failure::kBadFileName, to);
  if (::renameat2(dir.fd(), from.c_str(), dir.fd(), to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) FailFromErrnoAt(errno, to);
  // The second name is on disk before the first goes, so no crash loses both.
  if (!LinkNewName(dir, from, to)) return false;
  RemoveLeftover(dir, from);
  return true;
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

void ReplacementFile::AppendCopy(const File& from, std::uint64_t offset, std::uint64_t length) {
  work_.Append(buffer_);
  buffer_.clear();
  auto at = static_cast<off_t>(offset);
  while (length > 0) {
    const ssize_t n = ::copy_file_range(from.fd_, &at, work_.fd_, nullptr, static_cast<std::size_t>(length), 0);
    if (n > 0) {
      length -= static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      if (TerminationSignalled()) throw Terminated{};
      continue;
    }
    if (n == 0 || errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
    FailFromErrno(errno);
  }
  // Where the kernel cannot copy between these files (or the source was cut short), by hand.
  std::string chunk;
  while (length > 0) {
    chunk = from.ReadAt(static_cast<std::uint64_t>(at), static_cast<std::size_t>(std::min<std::uint64_t>(length, 1 << 20)));
    if (chunk.empty()) Fail(failure::kInputPastEnd);
    work_.Append(chunk);
    at += static_cast<off_t>(chunk.size());
    length -= chunk.size();
  }
}

void ReplacementFile::Commit() {
  work_.Append(buffer_);
  buffer_.clear();
  if (path_.empty()) Fail(failure::kBadFileName);
  // The file the new one replaces, never a file a link there leads to: the rename replaces
  // the link itself.
  struct stat old {};
  if (::fstatat(dir_.fd(), path_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISREG(old.st_mode)) TakeOverOwnership(work_.fd_, old);
  } else if (errno != ENOENT) {
    FailFromErrno(errno);
  }
  work_.Sync();
  work_.Close();
  RenameFile(dir_, work_name_, path_);
  committed_ = true;
}

RewrittenFile::RewrittenFile(const WorkDir& dir, const std::string& path) try
    : file_(FollowLinks(dir, path), File::Mode::kWrite) {
  file_.path_ = path;
  struct stat st {};
  if (::fstat(file_.fd_, &st) != 0) FailFromErrnoAt(errno, path);
  regular_ = S_ISREG(st.st_mode);
  device_ = st.st_dev;
  inode_ = st.st_ino;
} catch (DoorFailure& failed) {
  // The sysop is told of the bulletin as the configuration names it, not where it leads.
  failed.path = path;
  throw;
}

RewrittenFile::~RewrittenFile() {
  // Closing the file lets its lock go.
  if (begun_) Abandon();
}

void RewrittenFile::Write(std::string_view contents) {
  Begin();
  Append(contents);
  Finish();
}

void RewrittenFile::Begin() {
  assert(!begun_ && "a rewrite is already under way");
  written_ = 0;
  emptied_ = false;
  gathered_.clear();
  gathered_.reserve(kPieceBytes);
  if (regular_) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    try {
      WaitForLock(file_.fd_, lock);
    } catch (DoorFailure& failed) {
      NamePath(failed, file_.path_);
      throw;
    }
  }
  begun_ = true;
}

void RewrittenFile::Append(std::string_view piece) {
  assert(begun_);
  // A large piece goes out as it is rather than copied first.
  if (gathered_.empty() && piece.size() >= kPieceBytes) {
    WriteOut(piece);
    return;
  }
  gathered_.append(piece);
  if (gathered_.size() >= kPieceBytes) WriteGathered();
}

void RewrittenFile::AppendWhole(std::string_view piece) {
  assert(begun_);
  WriteGathered();
  WriteOut(piece);
}

void RewrittenFile::Finish() {
  assert(begun_);
  WriteGathered();
  if (regular_) {
    try {
      // Nothing went out: the new contents are empty.
      if (!emptied_) {
        file_.Truncate(0);
        emptied_ = true;
      }
      file_.Sync();
    } catch (...) {
      Abandon();
      throw;
    }
    Unlock(file_.fd_);
  }
  begun_ = false;
  gathered_ = std::string();
}

bool RewrittenFile::SameFileAs(const RewrittenFile& other) const {
  return device_ == other.device_ && inode_ == other.inode_;
}

void RewrittenFile::WriteGathered() {
  WriteOut(gathered_);
  gathered_.clear();
}

void RewrittenFile::WriteOut(std::string_view bytes) {
  if (bytes.empty()) return;
  try {
    if (!regular_) {
      file_.Append(bytes);
    } else {
      if (!emptied_) {
        file_.Truncate(0);
        emptied_ = true;
      }
      file_.WriteAt(written_, bytes);
      // The disk starts on each piece as it goes out, while the next is built, rather than
      // on the whole file at Finish's flush, which still waits for every byte (a failure of
      // this early start is one of the flush's to report).
      ::sync_file_range(file_.fd_, static_cast<off_t>(written_), static_cast<off_t>(bytes.size()),
                        SYNC_FILE_RANGE_WRITE);
    }
  } catch (...) {
    Abandon();
    throw;
  }
  written_ += bytes.size();
}

void RewrittenFile::Abandon() {
  if (regular_) {
    // Once any new bytes went out the file is emptied; before that the old contents are
    // still whole and stay.
    if (emptied_) {
      [[maybe_unused]] const int ignored = ::ftruncate(file_.fd_, 0);
    }
    Unlock(file_.fd_);
  }
  begun_ = false;
  gathered_ = std::string();
}

FileLock::FileLock(const WorkDir& dir, const std::string& path) {
  // Opened without waiting and without taking a terminal, whatever has been put there.
  fd_ = OpenAt(dir, path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    FailAt(failure::kBadFileName, path);
  }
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
