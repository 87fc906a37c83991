// The built door run as a BBS runs it: a pty as the sysop's terminal and the caller on a second
// pty (named to the door by BRTR_COM1) or on pipes for standard input and output. The test
// plays the BBS, the caller and the sysop, and reads what each side receives.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brtr::test {

// Where the door's caller is.
enum class CallerLine {
  kNone,   // no line: LOCAL visits, or a door that never gets as far as opening one
  kPty,    // a pty whose slave path is handed over as BRTR_COM1; the test holds the master
  kStdio,  // the door's standard input and output are pipes; there is no sysop terminal
};

// What the process sends out, as the test collects it.
enum class Stream {
  kCaller,  // the caller's line: the caller pty's master, or the standard output pipe
  kSysop,   // the sysop's terminal (with standard error, which shares it)
  kErrors,  // standard error in stdio mode
};

struct ProcessOptions {
  // The program and its arguments. An argument equal to kCallerDeviceArgument is replaced by
  // the caller pty's slave path.
  std::vector<std::string> argv;
  std::string work_dir = ".";
  // Set on top of the test's own environment. With a caller pty, BRTR_COM1 names its slave
  // unless given here; with stdio it is "stdio" unless given here.
  std::vector<std::pair<std::string, std::string>> env;
  CallerLine caller = CallerLine::kNone;
  // The sysop's terminal: at least the door's 80x25 screen.
  int rows = 30;
  int cols = 100;
  // Set the caller pty raw before the program starts (for a program that never sets it).
  bool caller_raw_from_start = false;
  // The test's own descriptors the program inherits, at the same numbers (a caller's socket
  // handed over as BRTR_COM1=fd:N); every other descriptor of the test stays out.
  std::vector<int> handed_over_fds;
  // With a caller pty: the program also gets the slave, opened afresh as a BBS opens its
  // line, at this descriptor number (3 or more; -1: not at all).
  int caller_slave_at_fd = -1;
  // Run the program as another Unix user (the test must be root): its user and group ids and
  // its supplementary groups. -1 keeps the test's own. A caller pty's slave is then given to
  // that user, who opens it by name.
  int uid = -1;
  int gid = -1;
  std::vector<unsigned> groups;
  // The program's file-creation mask; -1 keeps the test's own.
  int umask = -1;
  // The largest file the program may write (RLIMIT_FSIZE), as some boards set on doors; -1
  // keeps the test's own.
  long long file_size_limit = -1;
};

inline constexpr const char* kCallerDeviceArgument = "{caller-device}";

struct ExitStatus {
  bool exited = false;     // ended by itself, with `code`
  int code = -1;
  int signal = 0;          // the signal that ended it, when it did not exit by itself
  bool timed_out = false;  // the guard ran out first and the process was killed
  bool operator==(const ExitStatus&) const = default;
};
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);
// An exit by itself with this code.
ExitStatus ExitedWith(int code);

// Termios of the sysop's terminal, free of the system's own types.
struct TtyModes {
  unsigned iflag = 0;
  unsigned oflag = 0;
  unsigned cflag = 0;
  unsigned lflag = 0;
  std::vector<unsigned char> cc;
  unsigned ispeed = 0;
  unsigned ospeed = 0;
  bool Canonical() const;  // ICANON
  bool Echo() const;       // ECHO
  bool HangUpOnClose() const;  // HUPCL: the last close drops DTR
  bool operator==(const TtyModes&) const = default;
};

// CPU time and context switches of a running process, from /proc.
struct ProcessUsage {
  double cpu_seconds = 0;        // user + system, in clock ticks' resolution
  double scheduled_seconds = -1;  // time on a CPU in nanoseconds' resolution; -1 when unknown
  long long voluntary_switches = 0;
  long long involuntary_switches = 0;
};

class PtyProcess {
 public:
  // Only a guard against a hung door: a passing test never waits this long.
  static constexpr std::chrono::milliseconds kGuard{10000};

  // Starts the program; throws std::runtime_error when a pty, pipe or process cannot be made.
  explicit PtyProcess(ProcessOptions options);
  // A process still running is killed.
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  int Pid() const { return pid_; }
  // The caller pty's slave path (empty without a caller pty).
  const std::string& CallerDevice() const { return caller_device_; }

  // The caller types (caller pty master, or the standard input pipe).
  void WriteCaller(std::string_view bytes);
  // The sysop types on the sysop's terminal.
  void WriteSysop(std::string_view bytes);
  // The caller hangs up: the caller pty's master, or the standard input pipe, is closed.
  void HangUpCaller();

  // Reads until `needle` turns up in `stream` after its read mark, then moves the mark past
  // it. False when the guard runs out, or the process has ended and sent no such bytes.
  bool WaitFor(Stream stream, std::string_view needle, std::chrono::milliseconds guard = kGuard);
  // As WaitFor, and gives the bytes from the read mark up to and including `needle`.
  std::optional<std::string> ReadUntil(Stream stream, std::string_view needle,
                                       std::chrono::milliseconds guard = kGuard);
  // Reads until `n` bytes after the read mark have arrived; returns them and moves the mark
  // past them. Nothing when the guard runs out or the process ended first.
  std::optional<std::string> ReadExactly(Stream stream, std::size_t n,
                                         std::chrono::milliseconds guard = kGuard);
  // Reads until `done()` is true (checked after every round of reading). False when the
  // guard runs out or the process has ended with `done()` still false.
  bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds guard = kGuard);
  // One round: blocks until something arrives, the process ends, `extra_fd` (when not -1)
  // becomes readable, or the guard runs out (then false).
  bool WaitRound(std::chrono::milliseconds guard = kGuard, int extra_fd = -1);

  // Everything received on `stream` so far, and the part after its read mark.
  const std::string& Output(Stream stream) const;
  std::string_view Unread(Stream stream) const;
  // Moves the read mark to the end of what has arrived.
  void SkipUnread(Stream stream);
  // Drops everything collected so far (long benchmarks).
  void ForgetOutput();
  // Whether the sysop's terminal reads what the program writes to it; one that does not (a
  // Scroll Lock, a frozen session) fills up and then takes nothing.
  void SetSysopReading(bool reading) { sysop_reading_ = reading; }
  // Whether the caller reads what the program sends; one that does not (a terminal that sent
  // XOFF, a client that froze) fills the line's buffer and then takes nothing. Once the
  // process has ended, what it sent is collected on both sides whatever these say.
  void SetCallerReading(bool reading) { caller_reading_ = reading; }
  // Whether the program's next write to the sysop's terminal would block now: its buffer is
  // full, as nobody reads it. False without a sysop's terminal. (A pty that a blocked writer
  // waits on may show room again without waking it, so this tells of a moment, not a state.)
  bool SysopTerminalFull() const;

  // Waits for the process to end. When the guard runs out, kills it and says so. After the
  // end, whatever the process sent before it ended has been collected.
  ExitStatus WaitExit(std::chrono::milliseconds guard = kGuard);
  bool Ended() const { return reaped_; }
  void Signal(int sig);
  // SIGKILL, then waits for the end.
  void Kill();

  // The sysop's terminal modes as the process found them, and as they are now.
  const TtyModes& SysopModesAtStart() const { return sysop_modes_at_start_; }
  std::optional<TtyModes> SysopModesNow() const;
  // The caller pty's modes as they are now (the test's own slave keeps them after the door).
  std::optional<TtyModes> CallerModesNow() const;
  // The caller pty's rate in bits per second, also one outside the termios table.
  std::optional<unsigned long long> CallerRateNow() const;

  // After the process has ended: the caller's line still carries bytes both ways between
  // the caller pty's master and a slave the test holds open (nobody hung the line up).
  bool CallerLineStillUp();

  // CPU time and context switches so far; nothing once the process has ended.
  std::optional<ProcessUsage> Usage() const;

 private:
  struct Channel {
    int fd = -1;  // read end, non-blocking
    std::string data;
    std::size_t mark = 0;
    bool eof = false;
  };

  Channel& Of(Stream stream);
  const Channel& Of(Stream stream) const;
  void Start(ProcessOptions& options);
  void WriteAll(int fd, std::string_view bytes);
  bool Round(std::chrono::steady_clock::time_point deadline, int extra_fd, int write_fd);
  void ReadAvailable(Channel& channel);
  void Reap(bool wait);
  // Once the process has ended: collects the bytes still on their way through the ptys.
  void CollectTail();
  bool Fence(Channel& channel, int slave_fd);

  int pid_ = -1;
  int pidfd_ = -1;
  bool sysop_reading_ = true;
  bool caller_reading_ = true;
  bool stdio_ = false;
  bool reaped_ = false;
  bool tail_collected_ = false;
  int wait_status_ = 0;
  bool killed_by_guard_ = false;

  Channel caller_;
  Channel sysop_;
  Channel errors_;
  int caller_write_fd_ = -1;  // caller pty master (dup of caller_.fd) or standard input pipe
  int caller_slave_fd_ = -1;  // held open by the test for the whole run
  int sysop_write_fd_ = -1;
  int sysop_slave_fd_ = -1;
  std::string caller_device_;
  TtyModes sysop_modes_at_start_;
  unsigned fences_ = 0;
};

// Watches a directory for every change (inotify), so a test can act between a program's
// file operations without sleeping.
class DirectoryWatch {
 public:
  explicit DirectoryWatch(const std::string& dir);
  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;
  int Fd() const { return fd_; }
  // Reads the events waiting, without blocking; returns how many there were.
  int TakeEvents();

 private:
  int fd_ = -1;
};

}  // namespace brtr::test
