// The sysop's log of failures: syslog, and standard error when that is not the caller's line.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/env_lookup.h"

namespace brtr {

class SysopLog {
 public:
  // `error_fd` is standard error, or a stand-in for it in a test.
  explicit SysopLog(EnvLookup lookup = ::getenv, int error_fd = 2) : lookup_(std::move(lookup)), error_fd_(error_fd) {}
  // Sends the line to syslog at once (ident "barterama", facility user; with no syslog daemon
  // it goes nowhere and nothing waits), and keeps it for standard error unless standard error
  // is the caller's line: any BRTR_COMn is stdio, or descriptor 2 is the same file as a line
  // BRTR_COMn names or as `caller_handle` (the DOOR32.SYS handle, -1 for none).
  void Note(std::string_view line, int caller_handle);
  // Sends the line to syslog only: for what a run that goes on notes (a damaged message
  // counted by the import), where standard error is for the run's failures.
  void NoteInSyslog(std::string_view line);
  // Writes the lines kept for standard error; called once the sysop's terminal is put back,
  // so they stand below the door's screen rather than in it.
  void WriteKept();

 private:
  bool StandardErrorIsCallers(int caller_handle) const;

  EnvLookup lookup_;
  int error_fd_;
  std::vector<std::string> kept_;
};

}  // namespace brtr
