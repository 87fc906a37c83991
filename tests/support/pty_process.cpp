// The built door run as a BBS runs it, on ptys for the sysop's terminal and the caller.
#include "support/pty_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "line/tty_speed.h"

// Starts a program on ptys or pipes, then feeds it input and collects its output until it ends.
// The constructor makes the lines, forks and leaves the parent with non-blocking descriptors. From
// then on one poll step, Round, does the reading: each wait or blocked write repeats it, appending
// to a per-stream buffer whose read mark never passes its end. The same step notices the process
// ending through a pidfd and reaps it, after which the pid must not be signalled. Bytes still in
// the lines at that point are fetched once, by CollectTail, before a wait gives its final answer.
// A separate inotify wrapper counts changes in a directory.
extern char** environ;

namespace brtr::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 65536;

// Reads errno, so call it straight after the failing call, before another call can change it.
[[noreturn]] void Broken(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void SetCloseOnExec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Leaves -1 behind, so a second call on the same variable does nothing.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Rounds up: with 0.4 ms left poll gets 1, not a 0 that would make the caller spin until the
// deadline. A deadline already past gives 0, so poll still looks once without waiting.
int PollMsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

TtyModes ModesOf(const termios& t) {
  TtyModes modes;
  modes.iflag = t.c_iflag;
  modes.oflag = t.c_oflag;
  modes.cflag = t.c_cflag;
  modes.lflag = t.c_lflag;
  modes.cc.assign(std::begin(t.c_cc), std::end(t.c_cc));
  modes.ispeed = ::cfgetispeed(&t);
  modes.ospeed = ::cfgetospeed(&t);
  return modes;
}

// A test that writes to a door which has just ended must see EPIPE, not die of SIGPIPE.
void IgnoreBrokenPipes() {
  // A function-local static is initialised once even when several threads get here together.
  static const bool done = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

// The pty's path; ttyname_r, as tests start processes from several threads at once.
std::string TtyName(int fd) {
  char name[256];
  // ttyname_r returns its error number, which is copied into errno because Broken reads it there.
  const int err = ::ttyname_r(fd, name, sizeof name);
  if (err != 0) {
    errno = err;
    Broken("ttyname_r");
  }
  return name;
}

// A file that cannot be opened gives an empty string; Usage relies on this when the /proc entry is
// unavailable.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// The guard's note is a prefix, not an ending of its own: a process killed by the guard prints as
// "still running at the guard (killed), killed by signal 9".
std::ostream& operator<<(std::ostream& out, const ExitStatus& status) {
  if (status.timed_out) out << "still running at the guard (killed), ";
  if (status.exited) return out << "exit status " << status.code;
  if (status.signal != 0) return out << "killed by signal " << status.signal;
  return out << "not ended";
}

ExitStatus ExitedWith(int code) {
  ExitStatus status;
  status.exited = true;
  status.code = code;
  return status;
}

bool TtyModes::Canonical() const { return (lflag & ICANON) != 0; }
bool TtyModes::Echo() const { return (lflag & ECHO) != 0; }
bool TtyModes::HangUpOnClose() const { return (cflag & HUPCL) != 0; }

PtyProcess::PtyProcess(ProcessOptions options) {
  IgnoreBrokenPipes();
  try {
    Start(options);
  } catch (...) {
    for (int* fd : {&caller_.fd, &sysop_.fd, &errors_.fd, &caller_slave_fd_, &sysop_slave_fd_}) CloseFd(*fd);
    if (caller_write_fd_ != caller_.fd) CloseFd(caller_write_fd_);
    throw;
  }
}

// Works in a fixed order: lines first, then arguments and environment, then the fork, and last the
// parent's own descriptors. With no caller line caller_.fd stays -1, which the reading code skips.
void PtyProcess::Start(ProcessOptions& options) {
  if (options.argv.empty()) throw std::runtime_error("no program to start");
  int child_in = -1;
  int child_out = -1;
  int child_err = -1;
  int sysop_slave = -1;
  std::string sysop_device;

  if (options.caller == CallerLine::kPty) {
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) Broken("openpty (caller)");
    SetCloseOnExec(master);
    SetCloseOnExec(slave);
    // The door opens the slave by its name; this descriptor is the test's own.
    SetNonBlocking(slave);
    // One descriptor serves both directions on a pty, while stdio uses two pipes. Comparing
    // caller_write_fd_ with caller_.fd is how other methods tell the two apart.
    caller_.fd = master;
    caller_write_fd_ = master;
    // Holding the slave open keeps the master from reporting a hang-up when the door closes its
    // side, and gives Fence a place to write its marker.
    caller_slave_fd_ = slave;
    caller_device_ = TtyName(slave);
    // A door run as another user opens its line by name: the BBS gives the line to that user.
    if (options.uid >= 0 && ::fchown(slave, static_cast<uid_t>(options.uid), static_cast<gid_t>(-1)) != 0) {
      Broken("fchown (caller)");
    }
    // Done before the fork, so the program's first bytes already meet a raw line.
    if (options.caller_raw_from_start) {
      termios t{};
      ::tcgetattr(slave, &t);
      ::cfmakeraw(&t);
      ::tcsetattr(slave, TCSANOW, &t);
    }
  }

  if (options.caller == CallerLine::kStdio) {
    int in[2];
    int out[2];
    int err[2];
    // Close-on-exec is set as the pipes are made, so a process started by another thread at that
    // moment cannot carry them through its exec.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      Broken("pipe2");
    }
    child_in = in[0];
    caller_write_fd_ = in[1];
    caller_.fd = out[0];
    child_out = out[1];
    errors_.fd = err[0];
    child_err = err[1];
  } else {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(options.rows);
    ws.ws_col = static_cast<unsigned short>(options.cols);
    int master = -1;
    // The size is set as the pty is made, so the program's first query already sees these rows and
    // columns.
    if (::openpty(&master, &sysop_slave, nullptr, nullptr, &ws) != 0) Broken("openpty (sysop)");
    SetCloseOnExec(master);
    SetCloseOnExec(sysop_slave);
    sysop_.fd = master;
    sysop_write_fd_ = master;
    sysop_device = TtyName(sysop_slave);
    termios t{};
    ::tcgetattr(master, &t);
    // Taken before the fork, so the program cannot have changed the modes yet.
    sysop_modes_at_start_ = ModesOf(t);
  }

  // Everything the child needs is made before the fork: after it only system calls are safe.
  std::vector<std::string> args = options.argv;
  for (std::string& arg : args) {
    if (arg == kCallerDeviceArgument) arg = caller_device_;
  }
  std::vector<std::pair<std::string, std::string>> set = options.env;
  const auto is_set = [&set](const std::string& name) {
    return std::any_of(set.begin(), set.end(), [&name](const auto& kv) { return kv.first == name; });
  };
  if (options.caller == CallerLine::kPty && !is_set("BRTR_COM1")) set.emplace_back("BRTR_COM1", caller_device_);
  if (options.caller == CallerLine::kStdio && !is_set("BRTR_COM1")) set.emplace_back("BRTR_COM1", "stdio");
  // Names given in the options replace the inherited ones instead of standing beside them: with
  // HOME=/a inherited and HOME set to /b, the child gets only HOME=/b.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (!is_set(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  for (const auto& [name, value] : set) env.push_back(name + "=" + value);

  // These pointers lead into the strings of args and env, so neither vector may change from here
  // to the exec.
  std::vector<char*> argv_ptrs;
  for (std::string& arg : args) argv_ptrs.push_back(arg.data());
  argv_ptrs.push_back(nullptr);
  std::vector<char*> env_ptrs;
  for (std::string& entry : env) env_ptrs.push_back(entry.data());
  env_ptrs.push_back(nullptr);
  const std::string work_dir = options.work_dir;
  const std::vector<gid_t> groups(options.groups.begin(), options.groups.end());
  const bool stdio = options.caller == CallerLine::kStdio;
  stdio_ = stdio;
  std::vector<int> handed_over = options.handed_over_fds;
  // Numbers 0 to 2 belong to the child's standard streams, so the slave needs a number of 3 or
  // more.
  const int caller_slave_at = options.caller == CallerLine::kPty ? options.caller_slave_at_fd : -1;
  if (caller_slave_at >= 0 && caller_slave_at < 3) Broken("the caller's slave below descriptor 3");
  // Listed with the handed-over descriptors so that the child's closing pass leaves it open.
  if (caller_slave_at >= 0) handed_over.push_back(caller_slave_at);
  // The closing pass in the child walks the gaps upwards and needs ascending order.
  std::sort(handed_over.begin(), handed_over.end());
  const char* caller_device = caller_device_.c_str();

  // Signals are held from the fork until the child has every handler back at its default: one
  // sent to the new pid at once must not meet the test's own handlers (a sanitizer's).
  sigset_t all;
  sigset_t held_before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &held_before);
  const pid_t pid = ::fork();
  // The parent takes this path when fork fails too, so its signal mask is restored in both cases.
  if (pid != 0) ::pthread_sigmask(SIG_SETMASK, &held_before, nullptr);
  if (pid < 0) Broken("fork");
  if (pid == 0) {
    ::setsid();
    if (stdio) {
      ::dup2(child_in, 0);
      ::dup2(child_out, 1);
      ::dup2(child_err, 2);
    } else {
      // The sysop's pty becomes the controlling terminal of the door's new session.
      ::ioctl(sysop_slave, TIOCSCTTY, 0);
      ::dup2(sysop_slave, 0);
      ::dup2(sysop_slave, 1);
      ::dup2(sysop_slave, 2);
    }
    // Exec resets handlers but keeps ignored signals ignored; without this loop the door would
    // inherit the test's ignored SIGPIPE. The system refuses the change for SIGKILL and SIGSTOP,
    // which does no harm.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &plain, nullptr);
    // The blocked mask also survives exec, so it is emptied, and only after the handlers are back
    // at their defaults.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options.umask >= 0) ::umask(static_cast<mode_t>(options.umask));
    if (options.file_size_limit >= 0) {
      // Soft and hard limit are set alike, so an unprivileged program cannot raise the limit
      // again.
      const rlimit limit{static_cast<rlim_t>(options.file_size_limit), static_cast<rlim_t>(options.file_size_limit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Groups go first, then the group id, then the user id, because a process that has given up
    // root may no longer change its groups. The supplementary groups are applied only when a gid
    // is given. Setup failures end in _exit, which leaves the test's copied buffers and exit
    // handlers alone; the test sees 125 for ids, 126 for the directory, 124 for the caller's slave
    // and 127 for the exec.
    if (options.gid >= 0 && (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(options.gid) != 0)) {
      ::_exit(125);
    }
    if (options.uid >= 0 && ::setuid(options.uid) != 0) ::_exit(125);
    if (::chdir(work_dir.c_str()) != 0) ::_exit(126);
    if (caller_slave_at >= 0) {
      // Opened after the change of user, so that user's rights decide. It is a fresh description,
      // free of the O_NONBLOCK on the test's slave, and O_NOCTTY keeps it from becoming a
      // controlling terminal.
      const int slave = ::open(caller_device, O_RDWR | O_NOCTTY);
      if (slave < 0) ::_exit(124);
      if (slave != caller_slave_at && (::dup2(slave, caller_slave_at) < 0 || ::close(slave) != 0)) ::_exit(124);
    }
    // Descriptors of other doors the test runs at the same time must not leak in; only the
    // ones handed over stay, open across the exec.
    unsigned from = 3;
    // With 5 and 9 handed over, this closes 3 to 4, keeps 5, closes 6 to 8 and keeps 9; the call
    // after the loop closes 10 and up. A repeated 5 is below the new start of 6 and is skipped.
    // Kept descriptors lose close-on-exec, or the exec would close them.
    for (const int fd : handed_over) {
      if (fd < static_cast<int>(from)) continue;
      if (fd > static_cast<int>(from)) ::syscall(SYS_close_range, from, static_cast<unsigned>(fd) - 1, 0U);
      ::fcntl(fd, F_SETFD, 0);
      from = static_cast<unsigned>(fd) + 1;
    }
    ::syscall(SYS_close_range, from, ~0U, 0U);
    ::execve(argv_ptrs[0], argv_ptrs.data(), env_ptrs.data());
    ::_exit(127);
  }
  pid_ = pid;
  // A pidfd becomes readable when the process ends, so one poll can wait for output and for the
  // end together.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd_ < 0) {
    ::kill(pid, SIGKILL);
    // The destructor does not run when the constructor throws, so the child is killed and
    // collected here.
    Reap(true);
    Broken("pidfd_open");
  }
  SetCloseOnExec(pidfd_);

  // The parent must drop its copies of the child's pipe ends: while it held a write end, the
  // output pipes would never reach end of file.
  CloseFd(child_in);
  CloseFd(child_out);
  CloseFd(child_err);
  if (sysop_slave >= 0) {
    // The test's own hold on the sysop's terminal: a description of its own, so its flags
    // never change the door's standard input and output.
    sysop_slave_fd_ = ::open(sysop_device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Closed only after the reopening, so the terminal is never without an open slave on the
    // test's side.
    CloseFd(sysop_slave);
    if (sysop_slave_fd_ < 0) Broken("open " + sysop_device);
  }
  // ReadAvailable reads until EAGAIN and would hang on a blocking descriptor. On a pty the
  // caller's descriptor comes up twice, which changes nothing.
  for (int fd : {caller_.fd, sysop_.fd, errors_.fd, caller_write_fd_}) {
    if (fd >= 0) SetNonBlocking(fd);
  }
}

PtyProcess::~PtyProcess() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    Reap(true);
  }
  // Must come before the loop, which sets caller_.fd to -1: on a pty the comparison would then no
  // longer show that both are one descriptor, and it would be closed twice.
  if (caller_write_fd_ != caller_.fd) CloseFd(caller_write_fd_);
  for (int* fd : {&caller_.fd, &sysop_.fd, &errors_.fd, &caller_slave_fd_, &sysop_slave_fd_, &pidfd_}) {
    CloseFd(*fd);
  }
}

PtyProcess::Channel& PtyProcess::Of(Stream stream) {
  switch (stream) {
    case Stream::kCaller:
      return caller_;
    case Stream::kSysop:
      return sysop_;
    default:
      return errors_;
  }
}

const PtyProcess::Channel& PtyProcess::Of(Stream stream) const {
  return const_cast<PtyProcess*>(this)->Of(stream);
}

void PtyProcess::WriteCaller(std::string_view bytes) { WriteAll(caller_write_fd_, bytes); }

void PtyProcess::WriteSysop(std::string_view bytes) { WriteAll(sysop_write_fd_, bytes); }

// Writes the bytes piece by piece under one deadline for the whole call. A missing line throws,
// which includes a caller who has hung up and the sysop in stdio mode.
void PtyProcess::WriteAll(int fd, std::string_view bytes) {
  if (fd < 0) throw std::runtime_error("no such line to write to");
  const auto deadline = Clock::now() + kGuard;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // Full: keep reading what the door sends while it takes in what we wrote.
      if (!Round(deadline, -1, fd)) throw std::runtime_error("the door takes no input");
      continue;
    }
    // The door has gone (EPIPE, EIO): what it never read is of no interest.
    return;
  }
}

// Output received earlier stays readable. On a pty nothing more can arrive, so the stream is
// marked as ended; in stdio mode only the input pipe closes and the program's output is still
// collected.
void PtyProcess::HangUpCaller() {
  if (caller_write_fd_ != caller_.fd) {
    CloseFd(caller_write_fd_);  // stdio: end of input
    return;
  }
  caller_write_fd_ = -1;
  CloseFd(caller_.fd);
  caller_.eof = true;
}

void PtyProcess::ReadAvailable(Channel& channel) {
  if (channel.fd < 0 || channel.eof) return;
  char buffer[kReadChunk];
  for (;;) {
    const ssize_t n = ::read(channel.fd, buffer, sizeof buffer);
    if (n > 0) {
      channel.data.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    // End of file on a pipe; EIO on a pty master whose slave nobody holds any more.
    channel.eof = true;
    return;
  }
}

// Waits once for output, the process's end, extra_fd or room on write_fd, and handles the first
// two itself. False means only that the deadline passed. True does not say what happened, so
// callers check their own condition and come round again.
bool PtyProcess::Round(Clock::time_point deadline, int extra_fd, int write_fd) {
  // Six slots are enough for three streams, the pidfd, extra_fd and write_fd. Slots that are not
  // streams keep a null channel, by which the loop below passes over them.
  pollfd fds[6];
  Channel* channels[6] = {};
  nfds_t count = 0;
  for (Channel* channel : {&caller_, &sysop_, &errors_}) {
    if (channel->fd < 0 || channel->eof) continue;
    // A sysop's terminal that stopped reading (Scroll Lock) takes nothing from the program.
    if (channel == &sysop_ && !sysop_reading_) continue;
    if (channel == &caller_ && !caller_reading_) continue;
    channels[count] = channel;
    fds[count++] = pollfd{channel->fd, POLLIN, 0};
  }
  // Left out once reaped, because the pidfd of an ended process stays readable and every later
  // poll would return at once.
  const int pid_slot = !reaped_ ? static_cast<int>(count) : -1;
  if (pid_slot >= 0) fds[count++] = pollfd{pidfd_, POLLIN, 0};
  if (extra_fd >= 0) fds[count++] = pollfd{extra_fd, POLLIN, 0};
  if (write_fd >= 0) fds[count++] = pollfd{write_fd, POLLOUT, 0};

  const int ready = ::poll(fds, count, PollMsUntil(deadline));
  if (ready < 0) {
    if (errno == EINTR) return true;
    Broken("poll");
  }
  if (ready == 0) return false;
  for (nfds_t i = 0; i < count; ++i) {
    if (channels[i] == nullptr || fds[i].revents == 0) continue;
    const std::size_t before = channels[i]->data.size();
    ReadAvailable(*channels[i]);
    // A hang-up with nothing left to read ends the stream, so no round spins on it.
    const bool hung_up = (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    if (hung_up && channels[i]->data.size() == before) channels[i]->eof = true;
  }
  // Does not block for long, as a readable pidfd means the process has ended. The streams are read
  // first, but bytes can still be under way, which is what CollectTail is for.
  if (pid_slot >= 0 && fds[pid_slot].revents != 0) Reap(true);
  return true;
}

// The wait status can be fetched only once, so it is kept for WaitExit. Setting reaped_ also stops
// further signals, since the system may give the pid to another process from then on.
void PtyProcess::Reap(bool wait) {
  if (reaped_ || pid_ <= 0) return;
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, wait ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got != pid_) return;
  reaped_ = true;
  wait_status_ = status;
}

// Proves that all the door wrote on this line has arrived, by sending a marker after it and
// reading until the marker shows up. Nothing to fence counts as success; a failed write, the end
// of the stream or the guard gives false.
bool PtyProcess::Fence(Channel& channel, int slave_fd) {
  if (channel.fd < 0 || channel.eof || slave_fd < 0) return true;
  // Bytes written on the slave now reach the master after everything the door wrote there.
  const std::string marker = "[[fence " + std::to_string(++fences_) + "]]";
  const std::size_t from = channel.data.size();
  const auto deadline = Clock::now() + kGuard;
  std::string_view rest = marker;
  while (!rest.empty()) {
    const ssize_t n = ::write(slave_fd, rest.data(), rest.size());
    if (n > 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The master's buffer is full of what the door sent: read it, then go on.
    if (n < 0 && errno == EAGAIN && Round(deadline, -1, -1)) continue;
    return false;
  }
  for (;;) {
    // Searching from the same start each time finds a marker that came in two reads. "bye[[fence
    // 1]]" becomes "bye", so tests never see the marker.
    const std::size_t at = channel.data.find(marker, from);
    if (at != std::string::npos) {
      channel.data.erase(at, marker.size());
      return true;
    }
    if (channel.eof || !Round(deadline, -1, -1)) return false;
  }
}

// Runs once, and only after the process has been reaped.
void PtyProcess::CollectTail() {
  if (!reaped_ || tail_collected_) return;
  tail_collected_ = true;
  // A stream whose reading is switched off is skipped by Round, so its fence would wait in vain
  // until the guard.
  sysop_reading_ = true;
  caller_reading_ = true;
  Fence(caller_, caller_slave_fd_);
  Fence(sysop_, sysop_slave_fd_);
  // Pipes end with the process (nothing else holds their write ends).
  const auto deadline = Clock::now() + kGuard;
  // A pty is finished after its fence: the test's own slave keeps it from ending, so waiting for
  // end of file there would use up the guard.
  if (!stdio_) return;
  for (Channel* channel : {&caller_, &errors_}) {
    while (!channel->eof && Round(deadline, -1, -1)) {
    }
  }
}

bool PtyProcess::WaitRound(std::chrono::milliseconds guard, int extra_fd) {
  return Round(Clock::now() + guard, extra_fd, -1);
}

// Asks done before reading, so bytes already collected can satisfy it without a wait. After the
// process has ended, the tail is fetched and done gets one last look.
bool PtyProcess::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds guard) {
  const auto deadline = Clock::now() + guard;
  for (;;) {
    if (done()) return true;
    if (reaped_) {
      CollectTail();
      return done();
    }
    if (!Round(deadline, -1, -1)) return done();
  }
}

// The search starts at the mark on every round, so a needle split over two reads is found. With
// "Name: " unread from offset 0, finding "Name:" moves the mark to 5. On failure the mark stays,
// and the same bytes can be searched again.
bool PtyProcess::WaitFor(Stream stream, std::string_view needle, std::chrono::milliseconds guard) {
  Channel& channel = Of(stream);
  std::size_t at = std::string::npos;
  const auto found = [&] {
    at = channel.data.find(needle, channel.mark);
    return at != std::string::npos;
  };
  if (!WaitUntil(found, guard)) return false;
  channel.mark = at + needle.size();
  return true;
}

std::optional<std::string> PtyProcess::ReadUntil(Stream stream, std::string_view needle,
                                                 std::chrono::milliseconds guard) {
  // Taken before WaitFor moves the mark: from 5 to a new mark of 20 gives 15 bytes, needle
  // included.
  const std::size_t from = Of(stream).mark;
  if (!WaitFor(stream, needle, guard)) return std::nullopt;
  const Channel& channel = Of(stream);
  return channel.data.substr(from, channel.mark - from);
}

std::optional<std::string> PtyProcess::ReadExactly(Stream stream, std::size_t n,
                                                   std::chrono::milliseconds guard) {
  Channel& channel = Of(stream);
  // The mark never exceeds the size, so the subtraction cannot wrap. If too few bytes come, they
  // stay unread.
  if (!WaitUntil([&] { return channel.data.size() - channel.mark >= n; }, guard)) return std::nullopt;
  std::string bytes = channel.data.substr(channel.mark, n);
  channel.mark += n;
  return bytes;
}

const std::string& PtyProcess::Output(Stream stream) const { return Of(stream).data; }

// The view points into the live buffer and must not be used after further reading or ForgetOutput.
std::string_view PtyProcess::Unread(Stream stream) const {
  const Channel& channel = Of(stream);
  return std::string_view(channel.data).substr(channel.mark);
}

void PtyProcess::SkipUnread(Stream stream) {
  Channel& channel = Of(stream);
  channel.mark = channel.data.size();
}

// Erases up to each mark and keeps unread bytes, which then start at offset 0. Offsets into Output
// taken earlier no longer fit.
void PtyProcess::ForgetOutput() {
  for (Channel* channel : {&caller_, &sysop_, &errors_}) {
    channel->data.erase(0, channel->mark);
    channel->mark = 0;
  }
}

// A guard that runs out usually gives timed_out with signal 9. The outcome is stored in members,
// so a second call returns the same status without waiting.
ExitStatus PtyProcess::WaitExit(std::chrono::milliseconds guard) {
  const auto deadline = Clock::now() + guard;
  while (!reaped_) {
    if (!Round(deadline, -1, -1)) {
      ::kill(pid_, SIGKILL);
      Reap(true);
      killed_by_guard_ = true;
    }
  }
  CollectTail();
  ExitStatus status;
  status.timed_out = killed_by_guard_;
  if (WIFEXITED(wait_status_)) {
    status.exited = true;
    status.code = WEXITSTATUS(wait_status_);
  } else if (WIFSIGNALED(wait_status_)) {
    status.signal = WTERMSIG(wait_status_);
  }
  return status;
}

void PtyProcess::Signal(int sig) {
  // A process not yet reaped keeps its pid, so the signal cannot reach anybody else.
  if (!reaped_) ::kill(pid_, sig);
}

// Does not count as the guard's doing, so WaitExit afterwards reports signal 9 without timed_out.
// The remaining output is collected by that later wait, not here.
void PtyProcess::Kill() {
  Signal(SIGKILL);
  Reap(true);
}

namespace {

// Poll returns 0 only when there is no room at this moment; an error or a hang-up counts as not
// blocking.
bool WriteWouldBlock(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLOUT, 0};
  return ::poll(&p, 1, 0) == 0;
}

}  // namespace

bool PtyProcess::SysopTerminalFull() const { return WriteWouldBlock(sysop_slave_fd_); }

std::optional<TtyModes> PtyProcess::SysopModesNow() const {
  if (sysop_.fd < 0) return std::nullopt;
  termios t{};
  // The master's termios calls reach the slave's settings on Linux.
  if (::tcgetattr(sysop_.fd, &t) != 0) return std::nullopt;
  return ModesOf(t);
}

std::optional<TtyModes> PtyProcess::CallerModesNow() const {
  termios t{};
  if (caller_slave_fd_ < 0 || ::tcgetattr(caller_slave_fd_, &t) != 0) return std::nullopt;
  return ModesOf(t);
}

std::optional<unsigned long long> PtyProcess::CallerRateNow() const {
  if (caller_slave_fd_ < 0) return std::nullopt;
  return TtySpeed(caller_slave_fd_);
}

// Sends bytes each way and waits for them to arrive. It leaves traces: the ping is taken from the
// slave's input, and if the line echoes, a copy appears in the caller's output.
bool PtyProcess::CallerLineStillUp() {
  if (caller_.fd < 0 || caller_slave_fd_ < 0) return false;
  pollfd hup{caller_.fd, POLLIN, 0};
  if (::poll(&hup, 1, 0) < 0 || (hup.revents & (POLLHUP | POLLERR)) != 0) return false;
  // Master to slave: "ping" and a carriage return, which also ends a line in cooked mode.
  const std::string ping = "ping\r";
  if (::write(caller_.fd, ping.data(), ping.size()) != static_cast<ssize_t>(ping.size())) return false;
  std::string got;
  const auto deadline = Clock::now() + kGuard;
  // Only the letters are looked for, since the line may turn the carriage return into a newline.
  // Older input still waiting on the slave is read along the way.
  while (got.find("ping") == std::string::npos) {
    pollfd in{caller_slave_fd_, POLLIN, 0};
    if (::poll(&in, 1, PollMsUntil(deadline)) <= 0 || (in.revents & POLLIN) == 0) return false;
    char buffer[256];
    const ssize_t n = ::read(caller_slave_fd_, buffer, sizeof buffer);
    if (n <= 0) return false;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  // Slave to master.
  return Fence(caller_, caller_slave_fd_);
}

// The process is not reaped yet, so its pid still belongs to it and /proc cannot describe another
// one.
std::optional<ProcessUsage> PtyProcess::Usage() const {
  if (reaped_) return std::nullopt;
  const std::string proc = "/proc/" + std::to_string(pid_);
  const std::string stat = ReadWholeFile(proc + "/stat");
  // The command name may itself hold spaces and brackets, so the last closing bracket marks its
  // end.
  const std::size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return std::nullopt;
  // After the command name: field 3 (state) onward; utime and stime are fields 14 and 15.
  std::istringstream fields(stat.substr(paren + 1));
  std::vector<std::string> words;
  for (std::string word; fields >> word;) words.push_back(word);
  // The first word is field 3, so field n is at index n - 3: utime at 11 and stime at 12, which
  // takes 13 words.
  if (words.size() < 13) return std::nullopt;
  ProcessUsage usage;
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  // At 100 ticks a second, 250 user and 50 system ticks make 3.0 seconds.
  usage.cpu_seconds = (std::stod(words[11]) + std::stod(words[12])) / ticks;

  std::istringstream schedstat(ReadWholeFile(proc + "/schedstat"));
  // The first number is time on a CPU in nanoseconds; if the file gives none, the field keeps its
  // -1.
  if (double ns = 0; schedstat >> ns) usage.scheduled_seconds = ns / 1e9;

  std::istringstream status(ReadWholeFile(proc + "/status"));
  for (std::string line; std::getline(status, line);) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = line.substr(0, colon);
    if (name == "voluntary_ctxt_switches") usage.voluntary_switches = std::stoll(line.substr(colon + 1));
    if (name == "nonvoluntary_ctxt_switches") usage.involuntary_switches = std::stoll(line.substr(colon + 1));
  }
  return usage;
}

DirectoryWatch::DirectoryWatch(const std::string& dir) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) Broken("inotify_init1");
  // The descriptor is closed by hand because a constructor that throws gets no destructor call.
  if (::inotify_add_watch(fd_, dir.c_str(), IN_ALL_EVENTS) < 0) {
    ::close(fd_);
    Broken("inotify_add_watch");
  }
}

DirectoryWatch::~DirectoryWatch() {
  if (fd_ >= 0) ::close(fd_);
}

// Empties the queue, so Fd is no longer readable until something new happens; no events waiting
// gives 0.
int DirectoryWatch::TakeEvents() {
  int events = 0;
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return events;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Records vary in length: a 16-byte header plus len bytes of padded name. With len 16 the
      // next record starts 32 bytes further on.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      ++events;
    }
  }
}

}  // namespace brtr::test
