// Runs the sysop's shell as a child in the foreground and waits for it.
#include "platform/shell.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace brtr {

std::string ShellProgram(const char* shell_variable) {
  return shell_variable != nullptr && *shell_variable != '\0' ? shell_variable : "/bin/sh";
}

int RunShellAndWait(const std::string& program, int in_fd, int out_fd) {
  struct sigaction ignore {}, fresh {}, old_int {}, old_quit {}, old_tstp {}, old_chld {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  fresh.sa_handler = SIG_DFL;
  sigemptyset(&fresh.sa_mask);
  ::sigaction(SIGINT, &ignore, &old_int);
  ::sigaction(SIGQUIT, &ignore, &old_quit);
  ::sigaction(SIGTSTP, &ignore, &old_tstp);
  // A BBS that ignores SIGCHLD would have the shell reaped before it could be waited for.
  ::sigaction(SIGCHLD, &fresh, &old_chld);

  // The child tells through this pipe why the shell could not be started; a shell that
  // starts closes it unwritten.
  int report[2] = {-1, -1};
  int failed = ::pipe2(report, O_CLOEXEC) == 0 ? 0 : errno;
  const pid_t child = failed == 0 ? ::fork() : -1;
  if (child == 0) {
    ::close(report[0]);
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Every other descriptor of this process is close-on-exec.
    if (in_fd != 0) ::dup2(in_fd, 0);
    if (out_fd != 1) ::dup2(out_fd, 1);
    if (out_fd != 2) ::dup2(out_fd, 2);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    const int err = errno;
    const ssize_t written = ::write(report[1], &err, sizeof err);
    (void)written;
    ::_exit(127);
  }
  if (child < 0 && failed == 0) failed = errno;
  if (report[1] >= 0) ::close(report[1]);
  if (child > 0) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof err)) failed = err;
  }
  if (report[0] >= 0) ::close(report[0]);

  ::sigaction(SIGCHLD, &old_chld, nullptr);
  ::sigaction(SIGTSTP, &old_tstp, nullptr);
  ::sigaction(SIGQUIT, &old_quit, nullptr);
  ::sigaction(SIGINT, &old_int, nullptr);
  return failed;
}

}  // namespace brtr
