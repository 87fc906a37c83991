// Kill trials: several doors on one ad directory, their callers posting ads as fast as they can
// type, while signals hit the doors at random moments. Afterwards every ad whose post was
// confirmed to its caller (the menu came back after the "Y") is in brtr.dat exactly once, no
// record is torn, and the next start leaves no work file behind. For tests that start the
// built door.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace brtr::test {

// What a signal does to a door in the middle of a visit.
enum class SignalEffect {
  kEndsVisit,      // a request to end: the visit ends at its next step, exit status 0
  kKills,          // the door dies of the signal, the sysop's terminal put back first
  kKillsOutright,  // SIGKILL: the door dies where it stands, nothing is put back
  kNothing,        // the visit goes on (a resize, a child, urgent data, ignored ones)
  kPause,          // the door stops (unless the kernel discards it); SIGCONT lets it go on
};

struct TrialSignal {
  int number = 0;
  SignalEffect effect = SignalEffect::kNothing;
};

// Every signal a process can be sent that a door may meet: each catchable one (the real-time
// ones included), SIGKILL and SIGSTOP.
std::vector<TrialSignal> TrialSignals();
// "SIGTERM", "SIGRTMIN+3", ...
std::string SignalName(int sig);

// One trial: `nodes` callers at once, each through `visits_per_node` visits one after the
// other, each visit posting up to `most_posts_per_visit` ads typed ahead. A visit is cut by a
// signal with the chance `signalled_share` (the first visit of every node always is), at a
// moment drawn from the node's own generator: a delay after the start, a delay after a
// preview's question (the save of the ad), or a count of bytes after a menu.
struct TrialPlan {
  std::string binary;  // the built door
  std::string dir;     // an empty directory for the ads
  std::string label;   // names the trial's ads, unique over a run
  int nodes = 3;
  int visits_per_node = 2;
  int most_posts_per_visit = 20;
  double signalled_share = 0.75;
  std::uint64_t seed = 1;
  // The signal for each cut visit; called from the nodes' threads, one call per cut visit.
  std::function<TrialSignal()> next_signal;
  // Ads already there: some posted today (they must stay), some long expired (the first
  // start's purge drops them).
  int ads_before = 20;
  int expired_before = 5;
};

struct TrialFigures {
  long long trials = 0;
  long long visits = 0;
  long long signals = 0;
  std::map<std::string, long long> signals_by_kind;
  long long typed = 0;       // posts answered "Y"
  long long confirmed = 0;   // of them, posts the menu came back after
  long long found = 0;       // the trial's ads in brtr.dat, those from before included
  long long lost = 0;        // confirmed, or there before, and not in brtr.dat
  long long duplicated = 0;  // ads in brtr.dat more than once
  long long torn = 0;        // records that are no whole ad of the trial
  long long trailing_pieces = 0;  // a piece of a record after the last one (SIGKILL mid-write)
  std::vector<std::string> problems;  // what a node or the final look found wrong

  TrialFigures& operator+=(const TrialFigures& other);
  // One line of the figures, and the signals by kind.
  std::string Summary() const;
};

// Runs the trial in `plan.dir` and looks at what it left.
TrialFigures RunTrial(const TrialPlan& plan);

}  // namespace brtr::test
