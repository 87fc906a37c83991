// Kill trials: several doors on one ad directory posting ads while signals hit them.
#include "support/kill_trial.h"

#include <signal.h>
#include <string.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "support/door_e2e.h"
#include "support/pty_process.h"
#include "support/visit.h"

namespace brtr::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMenuPrompt = "Enter Choice >>>";
constexpr std::string_view kApprovalQuestion = "Is this what you want? (Y/n): ";
constexpr const char* kEarlierCaller = "EARLIER CALLER";
constexpr const char* kLongAgo = "01-01-1990";
// One ad in the plain bulletin: nine lines, every field at its full width.
constexpr std::size_t kPlainBulletinAdSize = (6 + 30 + 2) + (6 + 10 + 2) + (10 + 70 + 2) + 5 * (79 + 2) + (67 + 2);

std::string NodeName(int node) { return "Node" + std::to_string(node) + " Poster"; }
std::string NodeConfig(int node) { return "node" + std::to_string(node) + ".cfg"; }

// How often `needle` stands in a growing text, counted from where the last look stopped.
class Occurrences {
 public:
  explicit Occurrences(std::string_view needle) : needle_(needle) {}
  int In(const std::string& text) {
    for (std::size_t at = text.find(needle_, from_); at != std::string::npos; at = text.find(needle_, from_)) {
      ++count_;
      from_ = at + needle_.size();
    }
    // A needle cut in two by the end of what has arrived is found at the next look.
    from_ = std::max(from_, text.size() >= needle_.size() ? text.size() - needle_.size() + 1 : 0);
    return count_;
  }

 private:
  std::string_view needle_;
  std::size_t from_ = 0;
  int count_ = 0;
};

// The posts one node typed and got confirmed, and what went wrong on its visits.
struct NodeTally {
  long long visits = 0;
  long long signals = 0;
  std::map<std::string, long long> signals_by_kind;
  bool sent_sigkill = false;
  std::vector<std::string> typed;      // categories answered "Y"
  std::vector<std::string> confirmed;  // of them, those the menu came back after
  std::vector<std::string> problems;
};

struct ExpectedAd {
  std::string record;
  bool must_be_there = false;  // confirmed, or there before the trial
  bool posted = false;         // posted in the trial, so dated by the door
  bool expired = false;        // there before the trial and long expired: the next purge drops it
};

std::string LineOf(const std::string& category) { return "posted as " + category; }

std::string StatusText(const ExitStatus& status) {
  std::ostringstream text;
  text << status;
  return text.str();
}

bool Ends(SignalEffect effect) {
  return effect == SignalEffect::kEndsVisit || effect == SignalEffect::kKills || effect == SignalEffect::kKillsOutright;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Whether a door that got `sig` ended as it must. A signal that came before the door had said
// anything may have found its handlers not yet installed, and taken its default action; in a
// build with AddressSanitizer, whose own handlers come first, a SIGSEGV, SIGBUS or SIGFPE then
// ends the door with the sanitizer's report and exit status 1.
bool EndedAsItMust(const ExitStatus& status, const TrialSignal* sig, bool before_any_output) {
  if (status.timed_out) return false;
  if (sig != nullptr && before_any_output && status.signal == sig->number) return true;
  if (sig != nullptr && before_any_output && kSanitized && status == ExitedWith(1) &&
      (sig->number == SIGSEGV || sig->number == SIGBUS || sig->number == SIGFPE)) {
    return true;
  }
  if (sig == nullptr) return status == ExitedWith(0);
  switch (sig->effect) {
    case SignalEffect::kEndsVisit:
    case SignalEffect::kNothing:
    case SignalEffect::kPause:
      return status == ExitedWith(0);
    case SignalEffect::kKills:
    case SignalEffect::kKillsOutright:
      return !status.exited && status.signal == sig->number;
  }
  return false;
}

// One visit of a node: the title, `posts` ads typed ahead, then a quit, unless `sig` cuts it.
void RunVisit(const TrialPlan& plan, int node, int visit, std::mt19937_64& rng, const TrialSignal* sig,
              NodeTally& tally) {
  std::uniform_int_distribution<int> post_count(1, std::max(1, plan.most_posts_per_visit));
  const int posts = post_count(rng);
  const bool on_pty = node % 2 == 1;
  ProcessOptions options;
  options.argv = {plan.binary, NodeConfig(node)};
  options.work_dir = plan.dir;
  options.caller = on_pty ? CallerLine::kPty : CallerLine::kStdio;
  // Typed ahead before the door has the line: a raw line echoes nothing back.
  options.caller_raw_from_start = on_pty;

  std::vector<std::string> categories;
  std::string script = "\r";
  for (int p = 1; p <= posts; ++p) {
    categories.push_back(plan.label + " n" + std::to_string(node) + " v" + std::to_string(visit) + " p" +
                         std::to_string(p));
    script += "A\r" + categories.back() + "\r" + LineOf(categories.back()) + "\r-DONE\rY\r";
  }
  if (sig == nullptr) script += "Q\r";

  const std::string where = plan.label + " node " + std::to_string(node) + " visit " + std::to_string(visit);
  PtyProcess door(options);
  ++tally.visits;
  Occurrences menus(kMenuPrompt);
  Occurrences questions(kApprovalQuestion);
  const auto caller = [&door]() -> const std::string& { return door.Output(Stream::kCaller); };
  const auto all_confirmed = [&] { return menus.In(caller()) >= posts + 1; };
  door.WriteCaller(script);

  bool before_any_output = false;
  int moment_kind = -1;
  if (sig != nullptr) {
    // The moment: while the door starts, while it saves an ad, or somewhere in a screen.
    std::uniform_int_distribution<int> kind(0, 2);
    std::uniform_int_distribution<int> which(1, posts);
    moment_kind = kind(rng);
    switch (moment_kind) {
      case 0: {
        // A whole start takes a few milliseconds.
        std::uniform_int_distribution<int> us(0, 6000);
        std::this_thread::sleep_for(std::chrono::microseconds(us(rng)));
        break;
      }
      case 1: {
        const int j = which(rng);
        door.WaitUntil([&] { return questions.In(caller()) >= j; });
        std::uniform_int_distribution<int> us(0, 3000);
        std::this_thread::sleep_for(std::chrono::microseconds(us(rng)));
        break;
      }
      default: {
        const int j = which(rng);
        door.WaitUntil([&] { return menus.In(caller()) >= j; });
        std::uniform_int_distribution<std::size_t> bytes(0, 1500);
        const std::size_t until = caller().size() + bytes(rng);
        door.WaitUntil([&] { return caller().size() >= until || all_confirmed(); });
        break;
      }
    }
    before_any_output = caller().empty() && door.Output(Stream::kSysop).empty();
    door.Signal(sig->number);
    if (sig->effect == SignalEffect::kPause) {
      std::uniform_int_distribution<int> us(0, 2000);
      std::this_thread::sleep_for(std::chrono::microseconds(us(rng)));
      door.Signal(SIGCONT);
    }
    ++tally.signals;
    ++tally.signals_by_kind[SignalName(sig->number)];
    if (sig->number == SIGKILL) tally.sent_sigkill = true;
    if (!Ends(sig->effect)) {
      // The visit goes on: every ad is confirmed, and the caller quits.
      if (door.WaitUntil(all_confirmed)) {
        door.WriteCaller("Q\r");
      } else if (!(before_any_output && door.Ended())) {
        tally.problems.push_back(where + ": the visit did not go on after " + SignalName(sig->number));
      }
    }
  }

  const ExitStatus status = door.WaitExit();
  const int confirmed = std::clamp(menus.In(caller()) - 1, 0, posts);
  for (int p = 0; p < posts; ++p) {
    tally.typed.push_back(categories[p]);
    if (p < confirmed) tally.confirmed.push_back(categories[p]);
  }
  static const char* const kMoments[] = {"while starting", "while saving an ad", "in a screen"};
  const std::string after = sig != nullptr ? " after " + SignalName(sig->number) + " sent " + kMoments[moment_kind]
                                           : " without a signal";
  if (!EndedAsItMust(status, sig, before_any_output)) {
    tally.problems.push_back(where + ": " + StatusText(status) + after);
  }
  if (on_pty && (sig == nullptr || sig->effect != SignalEffect::kKillsOutright)) {
    const std::optional<TtyModes> modes = door.SysopModesNow();
    if (!modes || !(*modes == door.SysopModesAtStart())) {
      tally.problems.push_back(where + ": the sysop's terminal was not put back" + after);
    }
    // A door that ended by itself drew nothing but glyphs and the renderer's own sequences.
    if (status.exited) {
      const std::vector<std::string> errors = ScreenOf(door.Output(Stream::kSysop)).Errors();
      if (!errors.empty()) tally.problems.push_back(where + ": the sysop's terminal got " + errors.front());
    }
  }
}

void RunNode(const TrialPlan& plan, int node, NodeTally& tally) {
  std::mt19937_64 rng(plan.seed * 1000003u + static_cast<std::uint64_t>(node));
  std::bernoulli_distribution cut(plan.signalled_share);
  for (int visit = 1; visit <= plan.visits_per_node; ++visit) {
    std::optional<TrialSignal> sig;
    if (visit == 1 || cut(rng)) sig = plan.next_signal();
    try {
      RunVisit(plan, node, visit, rng, sig ? &*sig : nullptr, tally);
    } catch (const std::exception& e) {
      tally.problems.push_back(plan.label + " node " + std::to_string(node) + " visit " + std::to_string(visit) +
                               ": " + e.what());
    }
  }
}

void WriteNodeFiles(const TrialPlan& plan) {
  const fs::path dir(plan.dir);
  for (int node = 1; node <= plan.nodes; ++node) {
    const std::string n = std::to_string(node);
    WriteFile(dir / NodeConfig(node),
              ConfigText("Trial BBS", "node" + n + ".sys", "DOOR.SYS", "NO", "node" + n + ".txt", "node" + n + ".ans"));
    // Callers on ptys get colour, those on pipes none.
    WriteFile(dir / ("node" + n + ".sys"), RemoteDoorSys(NodeName(node), "60", node % 2 == 1 ? "GR" : "NG"));
  }
}

// The ads the trial starts with.
void WriteAdsBefore(const TrialPlan& plan, std::map<std::string, ExpectedAd>& expected) {
  std::string bytes;
  const std::string today = Today();
  for (int i = 1; i <= plan.ads_before + plan.expired_before; ++i) {
    const bool expired = i > plan.ads_before;
    const std::string category = plan.label + (expired ? " old " : " earlier ") + std::to_string(i);
    const std::string record = Record(kEarlierCaller, expired ? kLongAgo : today, category, {LineOf(category)});
    bytes += record;
    // An expired ad stays until a start's purge has run to its end (every start of the trial
    // may have been cut before), and no longer.
    expected[category] = ExpectedAd{record, !expired, false, expired};
  }
  WriteFile(fs::path(plan.dir) / "brtr.dat", bytes);
}

std::string CategoryOf(std::string_view record) {
  std::string category(record.substr(40, 70));
  category.erase(category.find_last_not_of(' ') + 1);
  return category;
}

// The whole records of the ad file, counted against what is expected.
void CountAds(const std::string& bytes, const std::map<std::string, ExpectedAd>& expected,
              const std::vector<std::string>& dates, TrialFigures& figures, std::map<std::string, int>& seen) {
  for (std::size_t at = 0; at + kRecordSize <= bytes.size(); at += kRecordSize) {
    const std::string record = bytes.substr(at, kRecordSize);
    const std::string category = CategoryOf(record);
    const auto it = expected.find(category);
    bool whole = false;
    if (it != expected.end()) {
      whole = record == it->second.record;
      // A post is dated by the door: the day the trial began or the day it ended.
      for (const std::string& date : dates) {
        if (!it->second.posted) break;
        std::string wanted = it->second.record;
        wanted.replace(30, 10, date);
        whole = whole || record == wanted;
      }
    }
    if (!whole) {
      ++figures.torn;
      if (figures.torn <= 3) figures.problems.push_back("a record that is no whole ad of the trial: '" + record + "'");
      continue;
    }
    ++seen[category];
  }
}

}  // namespace

std::vector<TrialSignal> TrialSignals() {
  std::vector<TrialSignal> signals;
  for (const int sig : {SIGTERM, SIGHUP, SIGINT}) signals.push_back({sig, SignalEffect::kEndsVisit});
  for (const int sig : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR, SIGIO, SIGSTKFLT,
                        SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) {
    signals.push_back({sig, SignalEffect::kKills});
  }
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) signals.push_back({sig, SignalEffect::kKills});
  signals.push_back({SIGKILL, SignalEffect::kKillsOutright});
  for (const int sig : {SIGWINCH, SIGCHLD, SIGURG, SIGCONT, SIGPIPE, SIGXFSZ}) {
    signals.push_back({sig, SignalEffect::kNothing});
  }
  for (const int sig : {SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU}) signals.push_back({sig, SignalEffect::kPause});
  return signals;
}

std::string SignalName(int sig) {
  if (sig >= SIGRTMIN && sig <= SIGRTMAX) {
    if (sig == SIGRTMAX) return "SIGRTMAX";
    return sig == SIGRTMIN ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(sig - SIGRTMIN);
  }
  // SIGIO by the name it is sent by (glibc gives SIGPOLL, its other name).
  if (sig == SIGIO) return "SIGIO";
  const char* name = ::sigabbrev_np(sig);
  return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(sig);
}

TrialFigures& TrialFigures::operator+=(const TrialFigures& other) {
  trials += other.trials;
  visits += other.visits;
  signals += other.signals;
  for (const auto& [name, n] : other.signals_by_kind) signals_by_kind[name] += n;
  typed += other.typed;
  confirmed += other.confirmed;
  found += other.found;
  lost += other.lost;
  duplicated += other.duplicated;
  torn += other.torn;
  trailing_pieces += other.trailing_pieces;
  problems.insert(problems.end(), other.problems.begin(), other.problems.end());
  return *this;
}

std::string TrialFigures::Summary() const {
  std::ostringstream text;
  text << "trials " << trials << ", visits " << visits << ", signals " << signals << ", posts typed " << typed
       << ", confirmed " << confirmed << ", ads found " << found << ", lost " << lost << ", duplicated "
       << duplicated << ", torn " << torn << ", trailing pieces " << trailing_pieces << "\nsignals by kind:";
  for (const auto& [name, n] : signals_by_kind) text << " " << name << " " << n << ";";
  return text.str();
}

TrialFigures RunTrial(const TrialPlan& plan) {
  // A door killed by a signal leaves no core file in the ad directory.
  static const bool no_cores = [] {
    rlimit limit{};
    ::getrlimit(RLIMIT_CORE, &limit);
    limit.rlim_cur = 0;
    return ::setrlimit(RLIMIT_CORE, &limit) == 0;
  }();
  (void)no_cores;
  TrialFigures figures;
  figures.trials = 1;
  std::map<std::string, ExpectedAd> expected;
  const std::vector<std::string> dates_before = {Today()};
  WriteNodeFiles(plan);
  WriteAdsBefore(plan, expected);

  std::vector<NodeTally> tallies(static_cast<std::size_t>(plan.nodes));
  {
    std::vector<std::thread> nodes;
    for (int node = 1; node <= plan.nodes; ++node) {
      nodes.emplace_back([&plan, &tallies, node] { RunNode(plan, node, tallies[static_cast<std::size_t>(node - 1)]); });
    }
    for (std::thread& t : nodes) t.join();
  }
  bool sigkill = false;
  for (int node = 1; node <= plan.nodes; ++node) {
    const NodeTally& tally = tallies[static_cast<std::size_t>(node - 1)];
    figures.visits += tally.visits;
    figures.signals += tally.signals;
    for (const auto& [name, n] : tally.signals_by_kind) figures.signals_by_kind[name] += n;
    figures.typed += static_cast<long long>(tally.typed.size());
    figures.confirmed += static_cast<long long>(tally.confirmed.size());
    figures.problems.insert(figures.problems.end(), tally.problems.begin(), tally.problems.end());
    sigkill = sigkill || tally.sent_sigkill;
    for (const std::string& category : tally.typed) {
      expected[category] = ExpectedAd{Record(Upper(NodeName(node)), dates_before.front(), category, {LineOf(category)}),
                                      false, true};
    }
    for (const std::string& category : tally.confirmed) expected[category].must_be_there = true;
  }
  std::vector<std::string> dates = dates_before;
  if (Today() != dates.front()) dates.push_back(Today());

  const fs::path dir(plan.dir);
  const std::string ads = ReadFile(dir / "brtr.dat");
  std::map<std::string, int> seen;
  CountAds(ads, expected, dates, figures, seen);
  if (ads.size() % kRecordSize != 0) {
    ++figures.trailing_pieces;
    // Only a door killed outright in the middle of a save can leave a piece of a record.
    if (!sigkill) figures.problems.push_back(plan.label + ": a piece of a record at the end, and no SIGKILL was sent");
  }
  std::string kept;  // the whole records the next start must keep: all but the expired ones
  for (std::size_t at = 0; at + kRecordSize <= ads.size(); at += kRecordSize) {
    const auto it = expected.find(CategoryOf(std::string_view(ads).substr(at, kRecordSize)));
    if (it == expected.end() || !it->second.expired) kept += ads.substr(at, kRecordSize);
  }
  for (const auto& [category, ad] : expected) {
    const int n = seen.count(category) ? seen[category] : 0;
    if (ad.expired) continue;
    figures.found += n > 0 ? 1 : 0;
    if (n > 1) {
      figures.duplicated += n - 1;
      figures.problems.push_back(category + " is in brtr.dat " + std::to_string(n) + " times");
    }
    if (n == 0 && ad.must_be_there) {
      ++figures.lost;
      figures.problems.push_back(category + " was confirmed and is not in brtr.dat");
    }
  }
  if (fs::exists(dir / "door.ERR")) figures.problems.push_back(plan.label + ": door.ERR: " + ReadFile(dir / "door.ERR"));

  // The next start: its purge puts the whole records back in place of whatever a killed door
  // left (a work file, a piece of a record) and keeps every ad of today.
  ProcessOptions options;
  options.argv = {plan.binary, NodeConfig(1)};
  options.work_dir = plan.dir;
  options.caller = CallerLine::kStdio;
  PtyProcess door(options);
  door.WriteCaller("\rQ\r");
  const ExitStatus status = door.WaitExit();
  if (!(status == ExitedWith(0))) {
    figures.problems.push_back(plan.label + ": the next start ended with " + StatusText(status) + ": " +
                               door.Output(Stream::kCaller));
  }
  if (fs::exists(dir / "brtrtemp.dat")) figures.problems.push_back(plan.label + ": brtrtemp.dat outlived the next start");
  const std::string after = ReadFile(dir / "brtr.dat");
  if (after != kept) {
    figures.problems.push_back(plan.label + ": the next start changed the ads (" + std::to_string(kept.size()) +
                               " bytes of them to keep, " + std::to_string(after.size()) + " after)");
  }
  const std::size_t bulletin = ReadFile(dir / "node1.txt").size();
  if (bulletin != after.size() / kRecordSize * kPlainBulletinAdSize) {
    figures.problems.push_back(plan.label + ": the bulletin of the next start holds " + std::to_string(bulletin) +
                               " bytes for " + std::to_string(after.size() / kRecordSize) + " ads");
  }
  return figures;
}

}  // namespace brtr::test
