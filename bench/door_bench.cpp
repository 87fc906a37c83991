// The built door on ptys, measured as a BBS would feel it: what it costs while a caller sits
// at a prompt or in a chat, how long a start with a large ad file takes to show the title and
// how much memory it takes meanwhile, and how long a quit takes to write the bulletins. Each
// figure stands beside a floor measured in the same run, and the run ends with the README's
// table of them.
//
// Environment: BRTR_BENCH_IDLE_SECONDS (idle interval, default 5), BRTR_BENCH_STARTS (starts
// timed per ad count, default 10), BRTR_BENCH_QUITS (quits timed, default 10), BRTR_BENCH_DIR
// (where the work directories go; default the system's temporary directory, which may be a RAM
// file system where fsync costs nothing).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "platform/files.h"
#include "support/pty_process.h"

namespace brtr::test {
namespace {

namespace fs = std::filesystem;
using namespace brtr::bench;

constexpr std::size_t kRecordSize = 505;
constexpr int kQuitAds = 10000;
// Peak memory at start-up may grow by no more than this with the ad file.
constexpr double kMemoryGoalMb = 8;

// A number with `decimals` decimals, thousands apart with commas as the README writes them.
std::string Figure(double value, int decimals = 0) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  const std::string_view digits = text;
  const std::size_t sign = digits.front() == '-' ? 1 : 0;
  const std::size_t whole = std::min(digits.find('.'), digits.size()) - sign;
  std::string figure(digits.substr(0, sign));
  for (std::size_t i = 0; i < whole; ++i) {
    if (i > 0 && (whole - i) % 3 == 0) figure += ',';
    figure += digits[sign + i];
  }
  figure += digits.substr(sign + whole);
  return figure;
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

// Ad i of the ad files the benchmarks start from: current, so no purge drops it.
std::string AdRecordBytes(int i, const std::string& today) {
  const std::string n = std::to_string(i);
  return Field("BENCH USER " + n, 30) + Field(today, 10) + Field("Category of ad " + n, 70) +
         Field("First line of ad " + n, 79) + Field("Second line", 79) + std::string(3 * 79, ' ');
}

// Ads 1 to `count` as an ad file's bytes, in pieces of about 1 MB.
void ForEachAdFilePiece(int count, const std::function<void(std::string_view)>& each) {
  const std::string today = Today();
  std::string piece;
  for (int i = 1; i <= count; ++i) {
    piece += AdRecordBytes(i, today);
    if (piece.size() >= (1 << 20) || i == count) {
      each(piece);
      piece.clear();
    }
  }
}

// Writes the ad file of `count` ads piece by piece and flushes it to disk. The benchmark never
// holds a large file in memory while it starts a program: a fork copies the page tables of all
// the memory the benchmark holds, which would be counted in the program's start.
void WriteAdFile(const fs::path& dir_path, int count) {
  const WorkDir dir(dir_path.string());
  File out(dir, "brtr.dat", File::Mode::kTruncate);
  ForEachAdFilePiece(count, [&](std::string_view piece) { out.Append(piece); });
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

// The least a purge that rewrites the ad file costs: copy it through a work file in large
// pieces, flush the copy to disk and rename it into place (the directory flushed too, as a
// rename that a crash may undo would lose the ads).
double TimePlainCopy(const fs::path& dir_path) {
  const WorkDir dir(dir_path.string());
  const auto start = Clock::now();
  {
    const File in(dir, "brtr.dat", File::Mode::kRead);
    File out(dir, "copy.tmp", File::Mode::kTruncate);
    std::string piece(1 << 20, '\0');
    for (std::uint64_t at = 0;;) {
      const std::size_t got = in.ReadAt(at, piece.data(), piece.size());
      out.Append(std::string_view(piece.data(), got));
      if (got < piece.size()) break;
      at += got;
    }
    out.Sync();
    out.Close();
  }
  RenameFile(dir, "copy.tmp", "copy.dat");
  return Millis(Clock::now() - start);
}

// The least any program's start costs on the same ptys: a minimal echo program started, and
// one key sent back by it.
double TimeBareStart(const fs::path& dir) {
  ProcessOptions options;
  options.argv = {MINIMAL_ECHO_BINARY, kCallerDeviceArgument};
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
  double copy_ms = 0;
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

// From starting the door with `ads` current ads to the first bytes of its title screen on the
// caller's line (the clear screen and the first rule), beside a plain copy of the file through
// a work file and a minimal program's start, taken in turns so all see the same machine; then
// the door's peak memory while it waits at the title.
void BM_StartupToTitle(benchmark::State& state) {
  const int starts = static_cast<int>(EnvNumber("BRTR_BENCH_STARTS", 10));
  const int count = static_cast<int>(state.range(0));
  const auto file_bytes = static_cast<std::uintmax_t>(count) * kRecordSize;
  const std::string first_rule(70, '\xC4');
  for (auto _ : state) {
    WorkDirectory dir;
    WriteRemoteSetup(dir.path());
    // Every ad is current, so the door's purge leaves the file as it found it: written once.
    WriteAdFile(dir.path(), count);
    std::vector<double> door_ms;
    std::vector<double> copy_ms;
    std::vector<double> bare_ms;
    std::vector<double> peak_kb;
    for (int run = 0; run < starts; ++run) {
      bare_ms.push_back(TimeBareStart(dir.path()));
      const auto start = Clock::now();
      PtyProcess door(RemoteDoor(dir.path()));
      if (!door.WaitFor(Stream::kCaller, "\x1b[2J") || !door.WaitFor(Stream::kCaller, first_rule)) {
        state.SkipWithError("no title");
        return;
      }
      door_ms.push_back(Millis(Clock::now() - start));
      if (!door.WaitFor(Stream::kCaller, " to continue <--")) {
        state.SkipWithError("no pause at the title");
        return;
      }
      peak_kb.push_back(static_cast<double>(PeakMemoryKb(door.Pid())));
      door.Kill();
      if (fs::file_size(dir.path() / "brtr.dat") != file_bytes) {
        state.SkipWithError("the purge changed the ads");
        return;
      }
      copy_ms.push_back(TimePlainCopy(dir.path()));
    }
    if (!HoldsAds(dir.path(), count)) {
      state.SkipWithError("the purge changed the ads");
      return;
    }
    state.SetIterationTime(std::accumulate(door_ms.begin(), door_ms.end(), 0.0) / 1000);
    const StartupFigures figures{Median(door_ms), Median(copy_ms), Median(bare_ms), Median(peak_kb)};
    StartupResults()[count] = figures;
    const double ratio = figures.door_ms / figures.copy_ms;
    const double ratio_beyond_start = (figures.door_ms - figures.bare_ms) / figures.copy_ms;
    state.counters["ads"] = count;
    state.counters["file_bytes"] = static_cast<double>(file_bytes);
    state.counters["door_median_ms"] = figures.door_ms;
    state.counters["copy_median_ms"] = figures.copy_ms;
    state.counters["bare_start_median_ms"] = figures.bare_ms;
    state.counters["ratio_median"] = ratio;
    state.counters["ratio_beyond_start"] = ratio_beyond_start;
    state.counters["door_us_per_ad"] = count > 0 ? figures.door_ms * 1000 / count : 0;
    state.counters["copy_us_per_ad"] = count > 0 ? figures.copy_ms * 1000 / count : 0;
    state.counters["peak_kb"] = figures.peak_kb;
    state.counters["starts"] = static_cast<double>(door_ms.size());

    // The cost per ad shows how the start grows with the file.
    const auto with_per_ad = [&](double ms) {
      if (count == 0) return Figure(ms, 1) + " ms";
      return Figure(ms, 1) + " ms (" + Figure(ms * 1000 / count, 2) + " µs per ad)";
    };
    char key[32];
    std::snprintf(key, sizeof key, "b startup %09d", count);
    ReadmeRows()[key] = {
        "start-up to the title screen with " + Figure(count) + " ads (" + Figure(static_cast<double>(file_bytes)) +
            " bytes) in `brtr.dat`, median of " + Figure(starts),
        with_per_ad(figures.door_ms),
        with_per_ad(figures.copy_ms) + " to copy the file through a work file (read, write, fsync, rename); " +
            Figure(figures.bare_ms, 1) + " ms for a minimal program's start on the same ptys",
        Figure(ratio, 2) + " (" + Figure(ratio_beyond_start, 2) + " beyond the minimal start)", "within 1.5"};
    AddPeakMemoryRow();
  }
}
BENCHMARK(BM_StartupToTitle)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The least the bulletins of a quit cost: each file's bytes written to a work file, flushed to
// disk and renamed into place.
double TimeBulletinWrites(const fs::path& dir_path, const std::string& plain, const std::string& ansi) {
  const WorkDir dir(dir_path.string());
  const auto start = Clock::now();
  for (const auto& [bytes, name] : {std::pair{&plain, "floor.txt"}, std::pair{&ansi, "floor.ans"}}) {
    const std::string work = std::string(name) + ".tmp";
    File out(dir, work, File::Mode::kTruncate);
    out.Append(*bytes);
    out.Sync();
    out.Close();
    fs::rename(dir_path / work, dir_path / name);
  }
  return Millis(Clock::now() - start);
}

// From the caller's Q at the menu with 10,000 ads until "Now Returning to BBS" has arrived: the
// blank screens, both bulletins written and flushed, the closing lines. Beside it, writing the
// same two files' bytes, in turns with the door's quits.
void BM_QuitWritingBulletins(benchmark::State& state) {
  const int quits = static_cast<int>(EnvNumber("BRTR_BENCH_QUITS", 10));
  for (auto _ : state) {
    WorkDirectory dir;
    WriteRemoteSetup(dir.path());
    WriteAdFile(dir.path(), kQuitAds);
    std::vector<double> door_ms;
    std::vector<double> floor_ms;
    std::size_t bulletin_bytes = 0;
    for (int run = 0; run < quits; ++run) {
      PtyProcess door(RemoteDoor(dir.path()));
      ToMenu(door);
      const auto start = Clock::now();
      door.WriteCaller("Q\r");
      if (!door.WaitFor(Stream::kCaller, "Now Returning to BBS\r\n")) {
        state.SkipWithError("no hand-back");
        return;
      }
      door_ms.push_back(Millis(Clock::now() - start));
      door.WaitExit();
      const std::string plain = ReadWholeFile(dir.path() / "bulletin.txt");
      const std::string ansi = ReadWholeFile(dir.path() / "bulletin.ans");
      if (plain.size() < kQuitAds * kRecordSize || ansi.size() < plain.size()) {
        state.SkipWithError("the bulletins are not whole");
        return;
      }
      bulletin_bytes = plain.size() + ansi.size();
      floor_ms.push_back(TimeBulletinWrites(dir.path(), plain, ansi));
    }
    state.SetIterationTime(std::accumulate(door_ms.begin(), door_ms.end(), 0.0) / 1000);
    const double door = Median(door_ms), floor = Median(floor_ms);
    state.counters["door_median_ms"] = door;
    state.counters["floor_median_ms"] = floor;
    state.counters["ratio_median"] = door / floor;
    state.counters["bulletin_bytes"] = static_cast<double>(bulletin_bytes);
    state.counters["quits"] = static_cast<double>(door_ms.size());
    ReadmeRows()["d quit"] = {
        "quit with " + Figure(kQuitAds) + " ads until \"Now Returning to BBS\" has arrived, median of " +
            Figure(quits),
        Figure(door, 1) + " ms",
        Figure(floor, 1) + " ms to write, flush (fsync) and rename the same two bulletin files (" +
            Figure(static_cast<double>(bulletin_bytes) / 1e6, 1) + " MB)",
        Figure(door / floor, 2), "within 1.5"};
  }
}
BENCHMARK(BM_QuitWritingBulletins)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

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
