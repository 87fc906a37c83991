// The terminal's two ends: the local screen, and the caller's bytes gathered, sent and waited for.
#include "terminal/caller_link.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace brtr {
namespace {

// The most the caller's output gathers before it is sent without waiting for a flush.
constexpr std::size_t kRemoteChunk = 4096;

}  // namespace

void CallerLink::WriteLocal(std::string_view text) {
  platform_.screen.Write(text);
  platform_.display.Update();
}

void CallerLink::LocalLine(std::string_view text) {
  platform_.screen.Write(text);
  platform_.screen.NewLine();
  platform_.display.Update();
}

void CallerLink::SendRemote(std::string_view bytes) {
  if (!Remote() || bytes.empty()) return;
  remote_out_ += bytes;
  cursor_.Note(bytes);
  if (remote_out_.size() >= kRemoteChunk) FlushRemote();
}

void CallerLink::FlushRemote() {
  if (remote_out_.empty()) return;
  SendGathered();
  if (Remote() && !awaiting_line_ && Line->OutputBacklogged()) AwaitLine();
}

void CallerLink::SendGathered() {
  if (remote_out_.empty()) return;
  if (Remote()) Line->Send(remote_out_);
  remote_out_.clear();
}

void CallerLink::DropUnsentOutput() {
  if (!Remote() || Line->UnsentBytes() == 0) return;
  remote_out_.clear();
  Line->DropUnsent();
  // Where the caller's cursor stands is not known: a notice starts a line of its own.
  cursor_.Forget();
}

// The caller takes no more output for now. The door waits for the line in the same wait as
// for everything else, and meanwhile the visit can end as anywhere else: a termination
// signal, a hang-up, the time limit, the sysop's hot keys, and the idle limit counted from
// the last time the line took anything. Output sent from in here (a hot key's screen, a
// notice) is queued without waiting again, so a handler that ends the visit gets to its end.
void CallerLink::AwaitLine() {
  awaiting_line_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{awaiting_line_};
  double idle_deadline = clock_.Seconds() + kIdleMinutes * 60;
  while (Remote() && Line->OutputBacklogged()) {
    if (platform_.waiter.TerminationRequested()) hooks_.CloseAndExit(VisitEnd::kTerminated);
    hooks_.CheckCarrier();
    hooks_.CheckTimes();
    hooks_.PollHotKeys();
    if (!Remote() || !Line->OutputBacklogged()) break;
    if (clock_.Seconds() > idle_deadline) EndIdleVisit();
    double due = idle_deadline + 1;
    if (const std::optional<double> check = hooks_.NextTimeCheck()) due = std::min(due, *check + 1);
    const std::size_t unsent = Line->UnsentBytes();
    platform_.waiter.WaitForOutput(MillisUntil(due), Line);
    if (Line->UnsentBytes() < unsent) idle_deadline = clock_.Seconds() + kIdleMinutes * 60;
  }
}

void CallerLink::EndIdleVisit() {
  DropUnsentOutput();
  NoticeText = "No input in " + std::to_string(kIdleMinutes) + " minutes! You will now be returned to the BBS.";
  ShowNotice();
  hooks_.CloseAndExit(VisitEnd::kIdleLimit);
}

void CallerLink::StartNoticeLine() {
  if (platform_.screen.Col() != 1) platform_.screen.NewLine();
  if (!cursor_.AtLineStart()) SendRemote("\r\n");
}

void CallerLink::ShowNotice() {
  StartNoticeLine();
  LocalLine(NoticeText);
  // A whole line: whatever the caller's client writes after the visit ("Connection closed by
  // foreign host.") starts below it instead of over it.
  SendRemote(NoticeText + "\r\n");
}

void CallerLink::SendRemoteLine(std::string_view text) {
  SendRemote(std::string(text) + (SendLineFeeds ? "\r\n" : "\r"));
}

long long CallerLink::MillisUntil(double deadline) {
  return std::max(0LL, std::llround(deadline * 1000.0) - clock_.Millis());
}

}  // namespace brtr
