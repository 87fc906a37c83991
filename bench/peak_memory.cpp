// Runs a program as its own child and, once it has ended, writes the child's peak resident
// memory (VmHWM as the kernel keeps it past the end, ru_maxrss, in kB) to a file. A child of
// the benchmark itself would count the benchmark's memory too, which the fork gave it before
// the exec; this small program's fork gives the child next to nothing.
// Usage: peak_memory <file> <program> [arguments...]; exits as the program did.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <initializer_list>

namespace {

pid_t child = -1;

// The signals that end a visit reach the program as if it had been sent them.
void Forward(int sig) {
  if (child > 0) ::kill(child, sig);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: peak_memory <file> <program> [arguments...]\n");
    return 2;
  }
  child = ::fork();
  if (child < 0) return 127;
  if (child == 0) {
    ::execv(argv[2], argv + 2);
    ::_exit(127);
  }
  struct sigaction forward {};
  forward.sa_handler = Forward;
  for (const int sig : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(sig, &forward, nullptr);
  int status = 0;
  struct rusage usage {};
  while (::wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 127;
  }
  if (std::FILE* out = std::fopen(argv[1], "w")) {
    std::fprintf(out, "%ld\n", usage.ru_maxrss);
    std::fclose(out);
  }
  if (WIFSIGNALED(status)) {
    std::signal(WTERMSIG(status), SIG_DFL);
    ::raise(WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
