// The conditions files are written under: a umask, a limit on file sizes that stands in for a
// full disk, and another Unix user.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace brtr::test {

// Ids of users and groups no system account has; only root can become them.
inline constexpr uid_t kUserA = 42001;
inline constexpr uid_t kUserB = 42002;
inline constexpr gid_t kSharedGroup = 42000;
inline constexpr gid_t kGroupOfA = 42001;

// The process's umask while in scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// While in scope, no file of this process grows past `bytes`: a write that would cross the
// limit writes what fits and the next one fails (EFBIG), as on a disk that fills up half-way.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  std::uint64_t old_soft_;
  void (*old_handler_)(int);
};

// From now on no file of the running process `pid` grows past `bytes`, as a disk that fills
// up in the middle of a visit; the process must ignore SIGXFSZ to see a failed write instead
// of dying of it. Throws std::runtime_error when the limit cannot be set.
void LimitFileSizesOf(pid_t pid, std::uint64_t bytes);

// Runs `step` in a child process that has become `uid` with `gid` and the supplementary
// `groups` and no other privilege; gives the child's exit status (its result), or -1 when
// it did not exit by itself. Only root can do this: see CanBecomeOtherUsers.
int RunAsUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::function<int()>& step);
bool CanBecomeOtherUsers();
// As RunAsUser, without waiting: gives the child's pid, for a user who acts while the door
// runs. WaitForUser gives its exit status, or -1 when it did not exit by itself.
pid_t StartAsUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::function<int()>& step);
int WaitForUser(pid_t pid);

// Owner, group and permission bits of a path (not following a link at it).
struct Ownership {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;  // the permission bits only
};
Ownership OwnershipOf(const std::string& path);

}  // namespace brtr::test
