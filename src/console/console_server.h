// The visit's end of the sysop's console: a socket in the console directory, at most one
// console attached at a time (a ConsoleViewer), and the answers to `barterama --list`.
#pragma once

#include <poll.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/console_viewer.h"
#include "platform/platform.h"

namespace brtr {

class ConsoleServer {
 public:
  // Listens in `dir` (already checked) as this process. Keys typed on an attached console go
  // to `keys`; `on_hot_key` is told when one of them was a hot key.
  ConsoleServer(const std::string& dir, KeyQueue& keys, std::function<void()> on_hot_key);
  // Hangs up on every console and removes the socket.
  ~ConsoleServer();
  ConsoleServer(const ConsoleServer&) = delete;
  ConsoleServer& operator=(const ConsoleServer&) = delete;

  bool Listening() const { return listen_fd_ >= 0; }
  // Why there is no socket, when there is none.
  const std::string& Problem() const { return problem_; }
  const std::string& Path() const { return path_; }
  void Describe(std::function<VisitInfo()> describe) { describe_ = std::move(describe); }

  // The descriptors a wait watches for the console, appended to `fds`; after the poll(),
  // Take gets the same entries back. `now_ms` is the monotonic clock in milliseconds.
  void Watch(std::vector<pollfd>& fds);
  void Take(const pollfd* fds, long long now_ms);

  bool Attached() const { return viewer_.has_value(); }
  // Whether keys typed on the console came in since the last time this was asked.
  bool TookKeys() { return std::exchange(keys_.took, false); }
  // Draws the local screen on the attached console, if there is one.
  void Show(const Screen& screen);
  // When the console next has something to do without any input: settle a lone Escape typed
  // on it, or hang up on a connection that has said nothing in time. Nothing while neither
  // waits, so an idle visit never wakes for the console.
  std::optional<long long> Deadline() const;
  // Does what has come due by `now_ms`.
  void Expire(long long now_ms);

  // The sysop's shell on the console's terminal: returns when it has ended, or the console
  // has gone. The error number when the console could not start one.
  std::optional<int> RunShell();

 private:
  struct Caller {
    int fd;
    console::FrameReader reader;
    long long due_ms;  // hung up on if it has not said what it wants by then
    int terminal_fd;   // a terminal it sent along, -1 when none
  };

  void Accept(long long now_ms);
  bool Heard(Caller& caller);
  void Hello(Caller& caller, char type, const std::string& payload);
  void Drop(Caller& caller);
  void HangupIfGone();
  std::string StatusLine() const;

  ConsoleKeys keys_;
  std::function<VisitInfo()> describe_;
  std::string problem_;
  std::string path_;
  int listen_fd_ = -1;
  // Connections that have not said yet what they want, the oldest first.
  std::vector<Caller> callers_;
  std::optional<ConsoleViewer> viewer_;
  // How many entries Watch appended, and for which descriptors.
  std::vector<int> watched_;
};

}  // namespace brtr
