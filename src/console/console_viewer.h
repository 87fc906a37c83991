// The one console attached to a visit: its keys into the sysop's keyboard, the local screen
// drawn on it, the sysop's shell run on its terminal.
#pragma once

#include <poll.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "platform/platform.h"
#include "screen/key_decoder.h"
#include "screen/picture_sink.h"

namespace brtr {

// Where the keys typed on a console go: the sysop's keyboard, a hot key told to
// `on_hot_key`, and whether any came since the wait last asked.
struct ConsoleKeys {
  KeyQueue& queue;
  std::function<void()> on_hot_key;
  bool took = false;
};

class ConsoleViewer {
 public:
  // A console on the connection `socket_fd`, with `terminal_fd` its own terminal when it sent
  // it along (-1: its keys and drawings go as frames on the socket). Owns both descriptors.
  // `reader` holds what the connection sent after its first frame; `size` is the terminal's
  // size as the console told it ("rows cols").
  ConsoleViewer(int socket_fd, int terminal_fd, console::FrameReader reader, const std::string& size,
                ConsoleKeys& keys);
  // Closes the connection (and the terminal), which the console takes as a hang-up.
  ~ConsoleViewer();
  ConsoleViewer(const ConsoleViewer&) = delete;
  ConsoleViewer& operator=(const ConsoleViewer&) = delete;

  // The console has gone, or broke the rules: the visit hangs up on it.
  bool Gone() const { return gone_; }
  // A line for the console to show as it detaches.
  void Goodbye(std::string_view words);

  // The descriptors a wait watches, appended to `fds`, each also to `watched`.
  void Watch(std::vector<pollfd>& fds, std::vector<int>& watched) const;
  // Whether `fd` is one of the console's; then Take does what its poll entry asks.
  bool Owns(int fd) const { return fd == socket_fd_ || (fd == terminal_fd_ && fd >= 0); }
  void Take(int fd, short revents, long long now_ms);

  void Show(const Screen& screen);
  // A lone Escape typed on the console, settled when due.
  std::optional<long long> Deadline() const { return decoder_.Deadline(); }
  void Expire(long long now_ms);
  // The sysop's shell on the console's terminal: returns when it has ended (the error number
  // when the console could not start one), nothing when the console has gone.
  std::optional<int> RunShell();

 private:
  void FromSocket(long long now_ms);
  void FromTerminal(long long now_ms);
  void Keys(std::string_view typed, long long now_ms);
  void PushDecoded();
  // One frame from the console: a new window size, and keys when it sends them as frames.
  void Frame(char type, const std::string& payload, long long now_ms);

  int socket_fd_;
  int terminal_fd_;
  PictureSink sink_;
  console::FrameReader reader_;
  KeyDecoder decoder_;
  ConsoleKeys& keys_;
  bool gone_ = false;
};

}  // namespace brtr
