// The built door on ptys, measured as a BBS would feel it: what it costs while a caller sits
// at a prompt or in a chat, how long a start with a large ad file takes to show the title and
// how much memory it takes meanwhile, and how long a quit takes to write the bulletins. Each
// figure stands beside a floor measured in the same run, and the run ends with the README's
// table of them.
//
// Environment: BRTR_BENCH_IDLE_SECONDS (idle interval, default 5), BRTR_BENCH_STARTS (starts
// timed per ad count, default 10), BRTR_BENCH_QUITS (quits timed per ad count, default 10),
// BRTR_BENCH_MILLION (set to 1: also measure with 1,000,000 ads, a 505 MB ad file and 1.3 GB
// of bulletins, at most 9 starts or quits of each kind), BRTR_BENCH_DIR (where the work
// directories go; default the system's temporary directory, which may be a RAM file system
// where fsync costs nothing).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "platform/files.h"
#include "support/pty_process.h"

namespace brtr::test {
namespace {

namespace fs = std::filesystem;
using namespace brtr::bench;

constexpr std::size_t kRecordSize = 505;
// Bytes of one ad in the plain and the ANSI bulletin: every field at its full width.
constexpr std::uint64_t kPlainAdBytes = 612;
constexpr std::uint64_t kAnsiAdBytes = 702;
constexpr int kMillion = 1000000;
// Peak memory may grow by no more than this with the ad file.
constexpr double kMemoryGoalMb = 8;

// The ad counts every start-up and quit is measured at; a million only when asked for.
void AdCounts(benchmark::internal::Benchmark* b) {
  for (const int count : {0, 1000, 10000, 100000}) b->Arg(count);
  if (EnvNumber("BRTR_BENCH_MILLION", 0) > 0) b->Arg(kMillion);
}

// How many times to repeat a measurement of `count` ads: a million ads at most 9 times (a
// disk shared with other work makes single ones stray far, so not fewer).
int Repeats(const char* name, int count) {
  const int wanted = static_cast<int>(EnvNumber(name, 10));
  return count >= kMillion ? std::min(wanted, 9) : wanted;
}

std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The peak resident memory of a running process (VmHWM), in kB; -1 when /proc does not say.
long long PeakMemoryKb(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return -1;
}

ProcessOptions RemoteDoor(const fs::path& dir) {
  ProcessOptions options;
  options.argv = {BARTERAMA_BINARY, "door.cfg"};
  options.work_dir = dir.string();
  options.caller = CallerLine::kPty;
  return options;
}

// Answers the title's pause and waits at the menu prompt.
void ToMenu(PtyProcess& door) {
  if (!door.WaitFor(Stream::kCaller, " to continue <--")) throw std::runtime_error("no title");
  door.WriteCaller("\r");
  if (!door.WaitFor(Stream::kCaller, "Enter Choice >>>")) throw std::runtime_error("no menu");
  // The prompt selects white for the echo; wait until it has been sent.
  if (!door.WaitFor(Stream::kCaller, "\x1b[1;37;40m")) throw std::runtime_error("no prompt colour");
}

// Ad i of the ad files the benchmarks start from: current, so no purge drops it, unless it is
// one of those `expired_every` apart (0: none), which are long expired.
std::string AdRecordBytes(int i, const std::string& today, int expired_every = 0) {
  const std::string n = std::to_string(i);
  const bool expired = expired_every > 0 && i % expired_every == 0;
  return Field("BENCH USER " + n, 30) + Field(expired ? "01-01-1990" : today, 10) + Field("Category of ad " + n, 70) +
         Field("First line of ad " + n, 79) + Field("Second line", 79) + std::string(3 * 79, ' ');
}

// Ads 1 to `count` as an ad file's bytes, in pieces of about 1 MB.
void ForEachAdFilePiece(int count, const std::function<void(std::string_view)>& each, int expired_every = 0) {
  const std::string today = Today();
  std::string piece;
  for (int i = 1; i <= count; ++i) {
    piece += AdRecordBytes(i, today, expired_every);
    if (piece.size() >= (1 << 20) || i == count) {
      each(piece);
      piece.clear();
    }
  }
}

// Writes the ad file of `count` ads piece by piece and flushes it to disk. The benchmark never
// holds a large file in memory while it starts a program: a fork copies the page tables of all
// the memory the benchmark holds, which would be counted in the program's start.
void WriteAdFile(const fs::path& dir_path, int count, const std::string& name = "brtr.dat", int expired_every = 0) {
  const WorkDir dir(dir_path.string());
  File out(dir, name, File::Mode::kTruncate);
  ForEachAdFilePiece(count, [&](std::string_view piece) { out.Append(piece); }, expired_every);
  out.Sync();
}

// Copies `from` over `to` in the directory in pieces of 1 MB and flushes the copy to disk
// (outside any measurement: a start finds the ad file on disk, not waiting to be written).
void CopyWithin(const fs::path& dir_path, const std::string& from, const std::string& to) {
  const WorkDir dir(dir_path.string());
  const File in(dir, from, File::Mode::kRead);
  File out(dir, to, File::Mode::kTruncate);
  std::string piece(1 << 20, '\0');
  for (std::uint64_t at = 0;;) {
    const std::size_t got = in.ReadAt(at, piece.data(), piece.size());
    out.Append(std::string_view(piece.data(), got));
    if (got < piece.size()) break;
    at += got;
  }
  out.Sync();
}

// Whether brtr.dat holds exactly the ads WriteAdFile wrote, compared piece by piece.
bool HoldsAds(const fs::path& dir_path, int count) {
  const WorkDir dir(dir_path.string());
  const File in(dir, "brtr.dat", File::Mode::kRead);
  std::uint64_t at = 0;
  bool same = true;
  ForEachAdFilePiece(count, [&](std::string_view piece) {
    same = same && in.ReadAt(at, piece.size()) == piece;
    at += piece.size();
  });
  return same && in.Size() == at;
}

// CPU time and wake-ups of a door that waits with nobody typing, over the idle interval.
void MeasureIdle(benchmark::State& state, PtyProcess& door, const std::string& what) {
  const double seconds = EnvNumber("BRTR_BENCH_IDLE_SECONDS", 5);
  const auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
  door.SkipUnread(Stream::kCaller);
  door.SkipUnread(Stream::kSysop);
  door.ForgetOutput();

  const std::optional<ProcessUsage> before = door.Usage();
  const auto start = Clock::now();
  // Nothing is expected; whatever the door sends meanwhile is read and counted.
  door.WaitUntil([] { return false; }, interval);
  const auto elapsed = Clock::now() - start;
  const std::optional<ProcessUsage> after = door.Usage();
  if (!before || !after) {
    state.SkipWithError("the door ended while idle");
    return;
  }
  const double minutes = std::chrono::duration<double>(elapsed).count() / 60;
  const long long switches = (after->voluntary_switches + after->involuntary_switches) -
                             (before->voluntary_switches + before->involuntary_switches);
  state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  state.counters["cpu_ms_per_min"] = (after->cpu_seconds - before->cpu_seconds) * 1000 / minutes;
  if (before->scheduled_seconds >= 0) {
    state.counters["sched_ms_per_min"] = (after->scheduled_seconds - before->scheduled_seconds) * 1000 / minutes;
  }
  state.counters["wakeups_per_min"] = static_cast<double>(switches) / minutes;
  const std::size_t sent = door.Output(Stream::kCaller).size() + door.Output(Stream::kSysop).size();
  state.counters["bytes_sent_idle"] = static_cast<double>(sent);
  char figure[128];
  std::snprintf(figure, sizeof figure, "%.0f ms CPU and %.0f wake-ups per minute, %zu bytes sent",
                (after->cpu_seconds - before->cpu_seconds) * 1000 / minutes, static_cast<double>(switches) / minutes,
                sent);
  AddReadmeRow("a idle", {what + " for " + Figure(std::chrono::duration<double>(elapsed).count()) + " s", figure, "",
                          "", "no wake-ups while idle"});
}

// The door in a chat the sysop opened with F7, neither side typing.
void BM_IdleInChat(benchmark::State& state) {
  for (auto _ : state) {
    WorkDirectory dir;
    WriteRemoteSetup(dir.path());
    PtyProcess door(RemoteDoor(dir.path()));
    ToMenu(door);
    door.WriteSysop("\x1b[18~");
    if (!door.WaitFor(Stream::kCaller, "Hello, BENCH CALLER\r\n\r\n") ||
        !door.WaitFor(Stream::kSysop, "exit.")) {
      state.SkipWithError("no chat");
      return;
    }
    MeasureIdle(state, door, "waiting in a chat the sysop opened with F7 (neither side typing)");
  }
}
BENCHMARK(BM_IdleInChat)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The least a start that changes nothing must do with the ad file: read it through once, in
// pieces of 1 MB, as a plain sequential read.
double TimePlainRead(const fs::path& dir_path) {
  const WorkDir dir(dir_path.string());
  const auto start = Clock::now();
  const File in(dir, "brtr.dat", File::Mode::kRead);
  std::string piece(1 << 20, '\0');
  std::uint64_t total = 0;
  for (std::uint64_t at = 0;;) {
    const std::size_t got = in.ReadAt(at, piece.data(), piece.size());
    total += got;
    if (got < piece.size()) break;
    at += got;
  }
  benchmark::DoNotOptimize(total);
  return Millis(Clock::now() - start);
}

// The least any program's start costs on the same ptys: a minimal echo program started, and
// one key sent back by it. Given `file_step` ("--read" or "--copy") and a file, the program
// first reads that file through (or copies it through a work file, flushed and renamed), as
// the least a door's start must do with its ad file, before it answers.
double TimeBareStart(const fs::path& dir, const std::string& file_step = "", const std::string& file = "") {
  ProcessOptions options;
  options.argv = {MINIMAL_ECHO_BINARY, kCallerDeviceArgument};
  if (!file_step.empty()) options.argv.insert(options.argv.begin() + 1, {file_step, (dir / file).string()});
  options.work_dir = dir.string();
  options.caller = CallerLine::kPty;
  options.caller_raw_from_start = true;
  const auto start = Clock::now();
  PtyProcess echo(options);
  echo.WriteCaller("x");
  if (!echo.WaitFor(Stream::kCaller, "x")) throw std::runtime_error("no echo");
  return Millis(Clock::now() - start);
}

// What the start-up runs found, by ad count: the peak memory row compares two of them.
struct StartupFigures {
  double door_ms = 0;
  double read_ms = 0;
  double bare_ms = 0;
  double peak_kb = 0;
};
std::map<int, StartupFigures>& StartupResults() {
  static std::map<int, StartupFigures> results;
  return results;
}

void AddPeakMemoryRow() {
  const auto& results = StartupResults();
  const auto idle = results.find(0);
  const auto largest = results.rbegin();
  if (idle == results.end() || largest == results.rend() || largest->first == 0) return;
  const double grown_mb = (largest->second.peak_kb - idle->second.peak_kb) / 1024;
  ReadmeRows()["c memory"] = {
      "peak memory (VmHWM) of a start with " + Figure(largest->first) + " ads (" +
          Figure(static_cast<double>(largest->first) * kRecordSize / 1e6, 1) + " MB), waiting at the title",
      Figure(largest->second.peak_kb / 1024, 1) + " MB",
      Figure(idle->second.peak_kb / 1024, 1) + " MB for the same start with no ads",
      (grown_mb < 0 ? "" : "+") + Figure(grown_mb, 1) + " MB",
      "under " + Figure(kMemoryGoalMb) + " MB more than with no ads"};
}

// A start-up time, with the cost per ad that shows how it grows with the file.
std::string WithPerAd(double ms, int count) {
  if (count == 0) return Figure(ms, 1) + " ms";
  return Figure(ms, 1) + " ms (" + Figure(ms * 1000 / count, 2) + " µs per ad)";
}

// The door started with the ad file in `dir`, timed until the first bytes of its title screen
// on the caller's line (the clear screen and the first rule); then its peak memory once it
// waits at the title. Nothing when the door shows no title.
std::optional<std::pair<double, double>> TimeStartToTitle(const fs::path& dir) {
  static const std::string first_rule(70, '\xC4');
  const auto start = Clock::now();
  PtyProcess door(RemoteDoor(dir));
  if (!door.WaitFor(Stream::kCaller, "\x1b[2J") || !door.WaitFor(Stream::kCaller, first_rule)) return std::nullopt;
  const double ms = Millis(Clock::now() - start);
  if (!door.WaitFor(Stream::kCaller, " to continue <--")) return std::nullopt;
  const auto peak_kb = static_cast<double>(PeakMemoryKb(door.Pid()));
  door.Kill();
  return std::make_pair(ms, peak_kb);
}

// From starting the door with `ads` current ads to the first bytes of its title screen, beside
// its floor: a minimal program started on the same ptys that reads the same file through once
// before it answers (a start that changes nothing can do no less). A plain start of that
// program and a read of the file inside the benchmark's own process are timed too, to show
// what the floor is made of. All are taken in turns so they see the same machine; then the
// door's peak memory while it waits at the title. Nothing has expired, so the purge only
// reads the file.
void BM_StartupToTitle(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const int starts = Repeats("BRTR_BENCH_STARTS", count);
  const auto file_bytes = static_cast<std::uintmax_t>(count) * kRecordSize;
  for (auto _ : state) {
    WorkDirectory dir;
    WriteRemoteSetup(dir.path());
    // Every ad is current, so the door's purge leaves the file as it found it: written once.
    WriteAdFile(dir.path(), count);
    std::vector<double> door_ms;
    std::vector<double> floor_ms;
    std::vector<double> read_ms;
    std::vector<double> bare_ms;
    std::vector<double> peak_kb;
    for (int run = 0; run < starts; ++run) {
      bare_ms.push_back(TimeBareStart(dir.path()));
      floor_ms.push_back(TimeBareStart(dir.path(), "--read", "brtr.dat"));
      const auto figures = TimeStartToTitle(dir.path());
      if (!figures) {
        state.SkipWithError("no title");
        return;
      }
      door_ms.push_back(figures->first);
      peak_kb.push_back(figures->second);
      if (fs::file_size(dir.path() / "brtr.dat") != file_bytes) {
        state.SkipWithError("the purge changed the ads");
        return;
      }
      read_ms.push_back(TimePlainRead(dir.path()));
    }
    if (!HoldsAds(dir.path(), count)) {
      state.SkipWithError("the purge changed the ads");
      return;
    }
    state.SetIterationTime(std::accumulate(door_ms.begin(), door_ms.end(), 0.0) / 1000);
    const StartupFigures figures{Median(door_ms), Median(read_ms), Median(bare_ms), Median(peak_kb)};
    StartupResults()[count] = figures;
    const double floor = Median(floor_ms);
    const double ratio = figures.door_ms / floor;
    state.counters["ads"] = count;
    state.counters["file_bytes"] = static_cast<double>(file_bytes);
    state.counters["door_median_ms"] = figures.door_ms;
    state.counters["floor_median_ms"] = floor;
    state.counters["read_median_ms"] = figures.read_ms;
    state.counters["bare_start_median_ms"] = figures.bare_ms;
    state.counters["ratio_median"] = ratio;
    state.counters["peak_kb"] = figures.peak_kb;
    state.counters["starts"] = static_cast<double>(door_ms.size());

    char key[32];
    std::snprintf(key, sizeof key, "b startup %09d", count);
    ReadmeRows()[key] = {
        "start-up to the title screen with " + Figure(count) + " ads (" + Figure(static_cast<double>(file_bytes)) +
            " bytes) in `brtr.dat`, nothing expired, median of " + Figure(starts),
        WithPerAd(figures.door_ms, count),
        WithPerAd(floor, count) + " for a minimal program started on the same ptys that reads the file through "
            "once before it answers (its start alone " + Figure(figures.bare_ms, 1) + " ms; the read alone, in "
            "the benchmark's process, " + Figure(figures.read_ms, 1) + " ms)",
        Figure(ratio, 2), "within 1.3"};
    AddPeakMemoryRow();
  }
}
BENCHMARK(BM_StartupToTitle)->Apply(AdCounts)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Flushes everything the file system holding `dir` still has to write (the copies and the
// removed files of the last start), so the next timed step finds the disk idle, whether the
// door or its floor comes next.
void SettleDisk(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

// As BM_StartupToTitle with one ad in a hundred long expired, so every start rewrites the ad
// file without them: beside its floor, a minimal program started on the same ptys that copies
// the same bytes through a work file (read, write, fsync, rename, the directory flushed)
// before it answers. Each start begins from a fresh copy of the same file, written and
// flushed to disk beforehand and renamed into place; the door and the floor take turns at
// coming first after that copy, as a disk still busy with it slows whichever comes first.
void BM_StartupWithExpiredAds(benchmark::State& state) {
  constexpr int kExpiredEvery = 100;
  const int count = static_cast<int>(state.range(0));
  const int starts = Repeats("BRTR_BENCH_STARTS", count);
  const auto file_bytes = static_cast<std::uintmax_t>(count) * kRecordSize;
  const auto kept_bytes = static_cast<std::uintmax_t>(count - count / kExpiredEvery) * kRecordSize;
  for (auto _ : state) {
    WorkDirectory dir;
    WriteRemoteSetup(dir.path());
    WriteAdFile(dir.path(), count, "ads.orig", kExpiredEvery);
    std::vector<double> door_ms;
    std::vector<double> copy_ms;
    std::vector<double> bare_ms;
    for (int run = 0; run < starts; ++run) {
      CopyWithin(dir.path(), "ads.orig", "brtr.next");
      if (run % 2 == 1) {
        SettleDisk(dir.path());
        copy_ms.push_back(TimeBareStart(dir.path(), "--copy", "ads.orig"));
      }
      RenameFile(WorkDir(dir.path().string()), "brtr.next", "brtr.dat");
      bare_ms.push_back(TimeBareStart(dir.path()));
      SettleDisk(dir.path());
      const auto figures = TimeStartToTitle(dir.path());
      if (!figures) {
        state.SkipWithError("no title");
        return;
      }
      door_ms.push_back(figures->first);
      if (fs::file_size(dir.path() / "brtr.dat") != kept_bytes) {
        state.SkipWithError("the purge did not drop the expired ads");
        return;
      }
      if (run % 2 == 0) {
        SettleDisk(dir.path());
        copy_ms.push_back(TimeBareStart(dir.path(), "--copy", "ads.orig"));
      }
    }
    if (fs::file_size(dir.path() / "copy.dat") != file_bytes) {
      state.SkipWithError("the floor's copy is not whole");
      return;
    }
    state.SetIterationTime(std::accumulate(door_ms.begin(), door_ms.end(), 0.0) / 1000);
    const double door = Median(door_ms), copy = Median(copy_ms), bare = Median(bare_ms);
    state.counters["door_median_ms"] = door;
    state.counters["floor_median_ms"] = copy;
    state.counters["bare_start_median_ms"] = bare;
    state.counters["ratio_median"] = door / copy;
    char key[40];
    std::snprintf(key, sizeof key, "b startup expired %09d", count);
    ReadmeRows()[key] = {
        "start-up to the title screen with " + Figure(count) + " ads (" + Figure(static_cast<double>(file_bytes)) +
            " bytes) in `brtr.dat`, one in " + Figure(kExpiredEvery) + " expired, median of " + Figure(starts),
        WithPerAd(door, count),
        WithPerAd(copy, count) + " for a minimal program started on the same ptys that copies the file through "
            "a work file (read, write, fsync, rename) before it answers (its start alone " + Figure(bare, 1) +
            " ms)",
        Figure(door / copy, 2), "within 1.2"};
  }
}
BENCHMARK(BM_StartupWithExpiredAds)->Apply(AdCounts)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A file's bytes in memory without reading them into the heap: mapped from the page cache,
// every page put in at once, so a write of them does not fault page by page.
class MappedFile {
 public:
  explicit MappedFile(const fs::path& path) : size_(fs::file_size(path)) {
    if (size_ == 0) return;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path.string());
    data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    ::close(fd);
    if (data_ == MAP_FAILED) throw std::runtime_error("cannot map " + path.string());
  }
  ~MappedFile() {
    if (size_ > 0) ::munmap(data_, size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  std::string_view bytes() const { return size_ == 0 ? std::string_view() : std::string_view(static_cast<const char*>(data_), size_); }

 private:
  std::size_t size_;
  void* data_ = nullptr;
};

// The least the bulletins of a quit cost: the same bytes as the door's two files, each written
// over the file it wrote the last time (emptied, one write, flushed to disk), as the door
// rewrites its bulletins in place. The bytes come mapped from the door's own files.
double TimeBulletinWrites(const fs::path& dir_path) {
  const WorkDir dir(dir_path.string());
  const MappedFile plain(dir_path / "bulletin.txt"), ansi(dir_path / "bulletin.ans");
  const auto start = Clock::now();
  for (const auto& [bytes, name] : {std::pair{plain.bytes(), "floor.txt"}, std::pair{ansi.bytes(), "floor.ans"}}) {
    File out(dir, name, File::Mode::kTruncate);
    out.Append(bytes);
    out.Sync();
    out.Close();
  }
  return Millis(Clock::now() - start);
}

// The peak memory of each whole visit, by ad count: every row compares one with the visit
// with no ads.
std::map<int, double>& VisitPeakResults() {
  static std::map<int, double> results;
  return results;
}

void AddVisitMemoryRows() {
  const auto& results = VisitPeakResults();
  const auto idle = results.find(0);
  if (idle == results.end()) return;
  for (const auto& [count, peak_kb] : results) {
    if (count == 0) continue;
    const double grown_mb = (peak_kb - idle->second) / 1024;
    char key[32];
    std::snprintf(key, sizeof key, "c memory visit %09d", count);
    ReadmeRows()[key] = {
        "peak memory (VmHWM) of a whole visit with " + Figure(count) + " ads (" +
            Figure(static_cast<double>(count) * kRecordSize / 1e6, 1) +
            " MB): the start, the menu, the quit writing both bulletins",
        Figure(peak_kb / 1024, 1) + " MB", Figure(idle->second / 1024, 1) + " MB for the same visit with no ads",
        (grown_mb < 0 ? "" : "+") + Figure(grown_mb, 1) + " MB",
        "at most " + Figure(kMemoryGoalMb) + " MB more than with no ads"};
  }
}

// Whole visits with `count` ads: started, the menu shown, then the caller's Q timed until "Now
// Returning to BBS" has arrived (the blank screens, both bulletins written and flushed, the
// closing lines). Beside it, writing the same two files' bytes, in turns with the door's quits.
// The door runs under peak_memory, which reports its peak memory over the whole visit.
void BM_QuitWritingBulletins(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const int quits = Repeats("BRTR_BENCH_QUITS", count);
  for (auto _ : state) {
    WorkDirectory dir;
    WriteRemoteSetup(dir.path());
    WriteAdFile(dir.path(), count);
    std::vector<double> door_ms;
    std::vector<double> floor_ms;
    std::vector<double> peak_kb;
    std::uint64_t bulletin_bytes = 0;
    const fs::path peak_file = dir.path() / "peak.kb";
    for (int run = 0; run < quits; ++run) {
      ProcessOptions options = RemoteDoor(dir.path());
      options.argv.insert(options.argv.begin(), {PEAK_MEMORY_BINARY, peak_file.string()});
      PtyProcess door(options);
      ToMenu(door);
      const auto start = Clock::now();
      door.WriteCaller("Q\r");
      if (!door.WaitFor(Stream::kCaller, "Now Returning to BBS\r\n")) {
        state.SkipWithError("no hand-back");
        return;
      }
      door_ms.push_back(Millis(Clock::now() - start));
      door.WaitExit();
      peak_kb.push_back(std::atof(ReadWholeFile(peak_file).c_str()));
      const std::uint64_t plain = fs::file_size(dir.path() / "bulletin.txt");
      const std::uint64_t ansi = fs::file_size(dir.path() / "bulletin.ans");
      if (plain != count * kPlainAdBytes || ansi != count * kAnsiAdBytes) {
        state.SkipWithError("the bulletins are not whole");
        return;
      }
      bulletin_bytes = plain + ansi;
      floor_ms.push_back(TimeBulletinWrites(dir.path()));
    }
    state.SetIterationTime(std::accumulate(door_ms.begin(), door_ms.end(), 0.0) / 1000);
    const double door = Median(door_ms), floor = Median(floor_ms);
    VisitPeakResults()[count] = Median(peak_kb);
    state.counters["door_median_ms"] = door;
    state.counters["floor_median_ms"] = floor;
    state.counters["ratio_median"] = door / floor;
    state.counters["bulletin_bytes"] = static_cast<double>(bulletin_bytes);
    state.counters["peak_kb"] = Median(peak_kb);
    state.counters["quits"] = static_cast<double>(door_ms.size());
    char key[32];
    std::snprintf(key, sizeof key, "d quit %09d", count);
    ReadmeRows()[key] = {
        "quit with " + Figure(count) + " ads until \"Now Returning to BBS\" has arrived, median of " + Figure(quits),
        Figure(door, 1) + " ms",
        Figure(floor, 1) + " ms to write the same two bulletin files in place (" +
            Figure(static_cast<double>(bulletin_bytes) / 1e6, 1) + " MB, one write each, fsync)",
        Figure(door / floor, 2), "within 1.5"};
    AddVisitMemoryRows();
  }
}
BENCHMARK(BM_QuitWritingBulletins)->Apply(AdCounts)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brtr::test

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  brtr::bench::PrintReadmeTable();
  return 0;
}
