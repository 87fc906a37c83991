// Several door processes on one ad file at once, and a rewrite killed part way.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ads/ad_file.h"
#include "platform/failure.h"
#include "support/ads_records.h"
#include "support/visit.h"

namespace brtr::test {
namespace {

constexpr const char* kToday = "06-15-1994";
constexpr int kNodes = 6;
constexpr int kAppendsPerNode = 45;

std::string FileBytes(const std::string& dir, const std::string& name) {
  std::ifstream in(dir + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.is_open()) << name << " is missing";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFileBytes(const std::string& dir, const std::string& name, const std::string& bytes) {
  std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string NodePrefix(int node) { return "node " + std::to_string(node) + " ad "; }
std::string NodeCategory(int node, int i) { return NodePrefix(node) + std::to_string(i); }

// Of each three ads a node appends, it removes the middle one once the third is in.
bool RemovedByItsNode(int i) { return i % 3 == 1; }

// One node's visit-like work; the exit status tells the parent what went wrong.
int RunNode(const std::string& path, int node) {
  try {
    WorkDir dir(path);
    AdFile file(dir);
    for (int i = 0; i < kAppendsPerNode; ++i) {
      file.Append(MakeAd("NODE " + std::to_string(node), kToday, NodeCategory(node, i)));
      if (i % 3 == 2) {
        // As the removal screen does: find the number, let go of the file, then remove.
        const AdRecord target = MakeAd("NODE " + std::to_string(node), kToday, NodeCategory(node, i - 1));
        int number = 0;
        file.Open();
        for (int n = 1; n <= file.Count() && number == 0; ++n)
          if (file.Read(n) == target) number = n;
        file.Close();
        if (number == 0) return 2;
        if (!file.Remove(target, number)) return 3;
      }
      if (i % 10 == 5) file.PurgeExpired(kToday);
    }
  } catch (const DoorFailure& failed) {
    return 10 + failed.number % 100;
  }
  return 0;
}

TEST(AdFileNodes, NodesChangingOneFileAtOnceLoseAndDuplicateNothing) {
  TempDir dir;
  std::vector<AdRecord> seed = MakeAds(10, "EARLIER", kToday, "current ");
  for (const auto& ad : MakeAds(10, "EARLIER", "01-01-1993", "expired ")) seed.push_back(ad);
  WriteAds(dir.path(), seed);

  // Every node waits at the gate until the parent closes it, so they all start together.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> nodes;
  for (int node = 0; node < kNodes; ++node) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      char ignored;
      ssize_t got;
      do {
        got = ::read(gate[0], &ignored, 1);  // 0 once the parent closes the gate
      } while (got < 0 && errno == EINTR);
      ::_exit(RunNode(dir.path(), node));
    }
    nodes.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (const pid_t pid : nodes) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "node status " << status;
  }

  std::multiset<std::string> found;
  for (const auto& category : Categories(ReadAds(dir.path()))) found.insert(category);
  std::multiset<std::string> expected;
  for (int i = 1; i <= 10; ++i) expected.insert("current " + std::to_string(i));
  for (int node = 0; node < kNodes; ++node)
    for (int i = 0; i < kAppendsPerNode; ++i)
      if (!RemovedByItsNode(i)) expected.insert(NodeCategory(node, i));
  EXPECT_EQ(found, expected);

  // Each node's own ads stay in the order it posted them.
  std::vector<int> last(kNodes, -1);
  for (const auto& category : Categories(ReadAds(dir.path()))) {
    for (int node = 0; node < kNodes; ++node) {
      const std::string prefix = NodePrefix(node);
      if (category.rfind(prefix, 0) != 0) continue;
      const int i = std::stoi(category.substr(prefix.size()));
      EXPECT_GT(i, last[node]) << category;
      last[node] = i;
    }
  }
}

// Reads the changes in the watched directory and the writer's reports until `done(changes,
// reports)` holds, counting both; returns early when the writer has ended by itself.
void AwaitWriter(int watch, int report, const std::function<bool(int, int)>& done, int& changes, int& reports) {
  alignas(inotify_event) char buffer[16 * 1024];
  while (!done(changes, reports)) {
    pollfd fds[2] = {{watch, POLLIN, 0}, {report, POLLIN, 0}};
    ASSERT_GT(::poll(fds, 2, -1), 0);
    if (fds[1].revents != 0) {
      const ssize_t n = ::read(report, buffer, sizeof buffer);
      if (n <= 0) return;
      reports += static_cast<int>(n);
    }
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(watch, buffer, sizeof buffer);
      ASSERT_GT(n, 0) << "the directory watch broke";
      for (const char* p = buffer; p < buffer + n; ++changes)
        p += sizeof(inotify_event) + reinterpret_cast<const inotify_event*>(p)->len;
    }
  }
}

// A child process that changes the ad file in `dir` until it is killed, writing "d" to its
// report pipe after each finished change: even changes remove the first ad, odd ones purge
// (which keeps every ad but still rewrites the file, run by run of records).
struct Writer {
  explicit Writer(const std::string& dir) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("no pipe");
    pid = ::fork();
    if (pid < 0) throw std::runtime_error("no fork");
    if (pid == 0) {
      ::close(pipe_fds[0]);
      try {
        WorkDir child_dir(dir);
        AdFile file(child_dir);
        for (int change = 0;; ++change) {
          if (change % 2 == 0) {
            file.Open();
            const AdRecord first = file.Read(1);
            file.Close();
            if (!file.Remove(first, 1)) ::_exit(3);
          } else {
            file.PurgeExpired(kToday);
          }
          if (::write(pipe_fds[1], "d", 1) != 1) ::_exit(4);
        }
      } catch (const DoorFailure&) {
        ::_exit(5);
      }
    }
    ::close(pipe_fds[1]);
    report = pipe_fds[0];
  }
  // Kills the writer; gives its wait status and counts the reports still in the pipe.
  int Kill(int& reports) {
    ::kill(pid, SIGKILL);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) ADD_FAILURE() << "the writer was not reaped";
    char byte;
    while (::read(report, &byte, 1) == 1) ++reports;
    ::close(report);
    return status;
  }
  pid_t pid = -1;
  int report = -1;
};

int WatchDirectory(const std::string& dir) {
  const int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch < 0 || ::inotify_add_watch(watch, dir.c_str(), IN_ALL_EVENTS) < 0)
    throw std::runtime_error("no directory watch");
  return watch;
}

// The ad file every round of the crash test starts from: three runs of records and a bit, so a
// purge is killed between its runs too, with an expired ad now and then, so a purge changes
// the file, not only rewrites it.
std::vector<AdRecord> CrashSeed() {
  std::vector<AdRecord> ads;
  for (int i = 1; i <= 3 * AdFile::kRunRecords + 123; ++i)
    ads.push_back(MakeAd("CRASH", i % 7 == 3 ? "01-01-1993" : kToday, "Ad " + std::to_string(i)));
  return ads;
}

// The ad file's bytes once the writer has made 0, 1, 2, ... `changes` changes.
std::vector<std::string> AfterChanges(std::vector<AdRecord> ads, int changes) {
  std::vector<std::string> states{AdBytes(ads)};
  for (int change = 0; change < changes; ++change) {
    if (change % 2 == 0) {
      ads.erase(ads.begin());
    } else {
      std::erase_if(ads, [](const AdRecord& ad) { return Expired(ad.date, kToday); });
    }
    states.push_back(AdBytes(ads));
  }
  return states;
}

TEST(AdFileCrash, ARewriteKilledAtAnyMomentLeavesTheOldOrTheNewAds) {
  constexpr int kRounds = 30;
  TempDir dir;
  const std::vector<AdRecord> seed = CrashSeed();
  const std::vector<std::string> states = AfterChanges(seed, 8);
  int rounds_leaving_work_file = 0;

  // Two removals and two purges, counted in changes to the directory (a file opened, read,
  // written, closed, renamed): the kills below are spread over that span, so over the rounds
  // they fall into every step of both rewrites, with expired ads to drop and without.
  int span = 0;
  {
    WriteFileBytes(dir.path(), kAdFileName, states[0]);
    const int watch = WatchDirectory(dir.path());
    Writer writer(dir.path());
    int reports = 0;
    AwaitWriter(watch, writer.report, [](int, int done) { return done >= 4; }, span, reports);
    writer.Kill(reports);
    ::close(watch);
    ASSERT_GE(reports, 4) << "the writer stopped by itself";
  }
  RecordProperty("changes_in_four_rewrites", span);
  ASSERT_GE(span, kRounds);

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    WriteFileBytes(dir.path(), kAdFileName, states[0]);
    ::unlink((dir.path() + "/" + kAdWorkFileName).c_str());
    const int watch = WatchDirectory(dir.path());
    const int kill_after = 1 + round * (span - 1) / (kRounds - 1);
    Writer writer(dir.path());
    int changes = 0;
    int done = 0;
    AwaitWriter(watch, writer.report, [&](int seen, int) { return seen >= kill_after; }, changes, done);
    const int status = writer.Kill(done);
    ::close(watch);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;

    // Finished changes are in the file; the one under way may or may not be.
    const std::string after = FileBytes(dir.path(), kAdFileName);
    ASSERT_LT(done + 1, static_cast<int>(states.size()));
    EXPECT_TRUE(after == states[done] || after == states[done + 1])
        << after.size() / AdRecord::kSize << " ads and " << after.size() % AdRecord::kSize
        << " bytes over, after " << done << " changes";
    if (std::filesystem::exists(dir.path() + "/" + kAdWorkFileName)) ++rounds_leaving_work_file;
  }
  RecordProperty("rounds_leaving_work_file", rounds_leaving_work_file);
}

}  // namespace
}  // namespace brtr::test
