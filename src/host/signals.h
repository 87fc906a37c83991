// The door's signal handlers: termination and resize through a self-pipe, the crash that restores the terminal.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace brtr {

// Installs the handlers as it is made and puts the old ones back as it goes. Only one exists
// at a time: the handlers share globals with it.
class SignalHandlers {
 public:
  // `keyboard_fd`'s termios and `screen_fd`'s attributes are what a crash puts back.
  SignalHandlers(int keyboard_fd, int screen_fd);
  ~SignalHandlers();
  SignalHandlers(const SignalHandlers&) = delete;
  SignalHandlers& operator=(const SignalHandlers&) = delete;

  // The read end of the self-pipe a handled signal writes to; -1 without one.
  int WakeFd() const { return wake_read_; }
  void DrainWakeups();

  static bool TerminationRequested();
  // SIGWINCH has come since the last TakeResize().
  static bool ResizePending();
  static void TakeResize();

  // What a crash puts back: the keyboard's termios while it is raw, and the screen's
  // attributes once the door has drawn on it; the console's socket is removed.
  static void SaveTermios(const termios& saved);
  static void ArmTermiosRestore(bool armed);
  static void ArmScreenReset(bool armed);
  static void SetConsoleSocket(const std::string& path);

 private:
  void Install();
  void Restore();

  int wake_read_ = -1;
  int wake_write_ = -1;
  struct sigaction old_pipe_ {};
  struct sigaction old_winch_ {};
  struct sigaction old_termination_[3]{};
  struct sigaction old_fatal_[7]{};
  struct sigaction old_xfsz_ {};
  std::vector<std::pair<int, struct sigaction>> old_ending_;
};

// Sets `sig`'s handler, the old one saved in `old`.
void InstallHandler(int sig, void (*handler)(int), int flags, struct sigaction* old);

}  // namespace brtr
