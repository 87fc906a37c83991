// Several door processes on one ad file at once, and a rewrite killed part way.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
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

// Blocks until `count` more changes have happened in the watched directory, counting the
// writer's reports meanwhile; returns early when the writer has ended by itself.
void AwaitDirectoryEvents(int watch, int report, int count, int& reports) {
  alignas(inotify_event) char buffer[16 * 1024];
  while (count > 0) {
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
      for (const char* p = buffer; p < buffer + n; --count)
        p += sizeof(inotify_event) + reinterpret_cast<const inotify_event*>(p)->len;
    }
  }
}

TEST(AdFileCrash, ARewriteKilledAtAnyMomentLeavesTheOldOrTheNewAds) {
  TempDir dir;
  WriteAds(dir.path(), MakeAds(5000, "CRASH", kToday));
  int rounds_leaving_work_file = 0;

  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    const std::string before = FileBytes(dir.path(), kAdFileName);
    ASSERT_EQ(before.size() % AdRecord::kSize, 0u);
    const std::size_t before_count = before.size() / AdRecord::kSize;

    // The kill comes after the n-th change to the directory (a file opened, written, closed,
    // renamed): a removal makes about 22 of them and a purge 13, so over the rounds the kill
    // falls into every step of both rewrites.
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_ALL_EVENTS), 0);
    const int kill_after = 1 + round * 11 % 36;

    // The writer reports "d" after each finished change: even changes remove the first ad,
    // odd ones purge (which keeps every ad but still rewrites the file).
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(report[0]);
      try {
        WorkDir child_dir(dir.path());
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
          if (::write(report[1], "d", 1) != 1) ::_exit(4);
        }
      } catch (const DoorFailure&) {
        ::_exit(5);
      }
    }
    ::close(report[1]);
    int done = 0;
    AwaitDirectoryEvents(watch, report[0], kill_after, done);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(watch);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
    char byte;
    while (::read(report[0], &byte, 1) == 1) ++done;
    ::close(report[0]);

    // Finished changes are in the file; the one under way may or may not be.
    const auto removals = [](int changes) { return static_cast<std::size_t>((changes + 1) / 2); };
    const std::string after = FileBytes(dir.path(), kAdFileName);
    ASSERT_EQ(after.size() % AdRecord::kSize, 0u) << "a piece of a record";
    ASSERT_LE(after.size(), before.size());
    const std::size_t removed = before_count - after.size() / AdRecord::kSize;
    EXPECT_TRUE(removed == removals(done) || removed == removals(done + 1))
        << removed << " removed after " << done << " changes";
    EXPECT_TRUE(after == before.substr(removed * AdRecord::kSize)) << "not the ads that were there";
    if (std::filesystem::exists(dir.path() + "/" + kAdWorkFileName)) ++rounds_leaving_work_file;
  }
  RecordProperty("rounds_leaving_work_file", rounds_leaving_work_file);
}

}  // namespace
}  // namespace brtr::test
