// The conditions files are written under in a test: a umask and a limit on file sizes.
#include "support/file_conditions.h"

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace brtr::test {

// Changes the conditions a test's files are written under. The two scope guards save a
// process-wide setting, the umask or the soft file-size limit with the SIGXFSZ handler, and put it
// back on destruction; a limit set on another process by pid is not put back. A step run as
// another user works in a forked child, so the test keeps its own ids, and the result comes back
// as the child's exit status.
ScopedUmask::ScopedUmask(mode_t mask) : old_(::umask(mask)) {}

ScopedUmask::~ScopedUmask() { ::umask(old_); }

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("getrlimit");
  old_soft_ = limit.rlim_cur;
  // Without this the write that crosses the limit ends the process.
  old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit moves; the hard one stays, so the destructor may raise the soft limit
  // again without privilege.
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit");
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(old_soft_);
  ::setrlimit(RLIMIT_FSIZE, &limit);
  ::signal(SIGXFSZ, old_handler_);
}

void LimitFileSizesOf(pid_t pid, std::uint64_t bytes) {
  rlimit limit{};
  if (::prlimit(pid, RLIMIT_FSIZE, nullptr, &limit) != 0) throw std::runtime_error("prlimit (get)");
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  if (::prlimit(pid, RLIMIT_FSIZE, &limit, nullptr) != 0) throw std::runtime_error("prlimit (set)");
}

bool CanBecomeOtherUsers() { return ::geteuid() == 0; }

pid_t StartAsUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::function<int()>& step) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // Groups and gid change before the uid, because after setuid the child is no longer root and
    // may not change them. Status 125 means the switch failed, 127 that the step threw.
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(125);
    int result = 126;
    try {
      result = step();
    } catch (...) {
      result = 127;
    }
    ::_exit(result);
  }
  return pid;
}

int WaitForUser(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid");
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunAsUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::function<int()>& step) {
  return WaitForUser(StartAsUser(uid, gid, groups, step));
}

Ownership OwnershipOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat " + path);
  // The mask drops the file type and keeps setuid, setgid and sticky: 0100644 becomes 0644.
  return Ownership{st.st_uid, st.st_gid, st.st_mode & 07777};
}

}  // namespace brtr::test
