// The built door on ptys, measured as a BBS would feel it: what it costs while a caller sits
// at a prompt, how soon a key comes back as its echo, and how long a start with a large ad
// file takes to show the title.
//
// Environment: BRTR_BENCH_IDLE_SECONDS (idle interval, default 5), BRTR_BENCH_KEYS (keys
// timed per program, default 1000), BRTR_BENCH_STARTS (starts timed, default 10),
// BRTR_BENCH_DIR (where the work directories go; default the system's temporary directory,
// which may be a RAM file system where fsync costs nothing).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "support/pty_process.h"

namespace brtr::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kRecordSize = 505;
constexpr int kStartupAds = 10000;

double EnvNumber(const char* name, double fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  const double value = std::strtod(text, nullptr);
  return value > 0 ? value : fallback;
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }
double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Mean(const std::vector<double>& values) {
  return values.empty() ? 0 : std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::string Pad(std::string_view text, std::size_t width) {
  std::string padded(text.substr(0, width));
  padded.resize(width, ' ');
  return padded;
}

std::string Today() {
  const std::time_t now = std::time(nullptr);
  char text[16];
  std::strftime(text, sizeof text, "%m-%d-%Y", std::localtime(&now));
  return text;
}

void WriteFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A fresh work directory for one benchmark, removed afterwards.
class BenchDir {
 public:
  BenchDir() {
    const char* base = std::getenv("BRTR_BENCH_DIR");
    const fs::path root = base != nullptr && *base != '\0' ? fs::path(base) : fs::temp_directory_path();
    std::random_device random;
    do {
      path_ = root / ("barterama-bench-" + std::to_string(random()));
    } while (!fs::create_directory(path_));
  }
  ~BenchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A remote caller's configuration and DOOR.SYS (COM1, ANSI, 45 minutes) in `dir`.
void WriteRemoteSetup(const fs::path& dir) {
  WriteFile(dir / "door.cfg",
            "Bench BBS\r\nignored\r\nignored\r\nDOOR.SYS\r\nDOOR.SYS\r\nbulletin.txt\r\nbulletin.ans\r\nNO\r\n");
  std::vector<std::string> lines(52);
  lines[0] = "COM1:";
  lines[1] = "19200";
  lines[2] = "8";
  lines[9] = "Bench Caller";
  lines[18] = "45";
  lines[19] = "GR";
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  WriteFile(dir / "DOOR.SYS", text);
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

std::string AdFileBytes(int count) {
  const std::string today = Today();
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(count) * kRecordSize);
  for (int i = 1; i <= count; ++i) {
    const std::string n = std::to_string(i);
    bytes += Pad("BENCH USER " + n, 30) + Pad(today, 10) + Pad("Category of ad " + n, 70) +
             Pad("First line of ad " + n, 79) + Pad("Second line", 79) + std::string(3 * 79, ' ');
  }
  return bytes;
}

// CPU time and wake-ups of a door that waits with nobody typing, over the idle interval.
void MeasureIdle(benchmark::State& state, PtyProcess& door) {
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
  state.counters["bytes_sent_idle"] =
      static_cast<double>(door.Output(Stream::kCaller).size() + door.Output(Stream::kSysop).size());
}

// The door waiting at its menu.
void BM_IdleAtMenu(benchmark::State& state) {
  for (auto _ : state) {
    BenchDir dir;
    WriteRemoteSetup(dir.path());
    PtyProcess door(RemoteDoor(dir.path()));
    ToMenu(door);
    // The door draws the sysop's screen, prompt included, just before it starts to wait.
    if (!door.WaitFor(Stream::kSysop, "Enter Choice >>>")) {
      state.SkipWithError("the sysop's screen shows no menu");
      return;
    }
    MeasureIdle(state, door);
  }
}
BENCHMARK(BM_IdleAtMenu)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The door in a chat the sysop opened with F7, neither side typing.
void BM_IdleInChat(benchmark::State& state) {
  for (auto _ : state) {
    BenchDir dir;
    WriteRemoteSetup(dir.path());
    PtyProcess door(RemoteDoor(dir.path()));
    ToMenu(door);
    door.WriteSysop("\x1b[18~");
    if (!door.WaitFor(Stream::kCaller, "Hello, BENCH CALLER\r\n\r\n") ||
        !door.WaitFor(Stream::kSysop, "exit.")) {
      state.SkipWithError("no chat");
      return;
    }
    MeasureIdle(state, door);
  }
}
BENCHMARK(BM_IdleInChat)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One key to a program on a caller pty and back as its echo; the key is then erased so the
// input line never fills. Returns the key's time to echo.
double TimeOneKey(PtyProcess& program, std::string_view erased_echo) {
  const auto start = Clock::now();
  program.WriteCaller("x");
  if (!program.WaitFor(Stream::kCaller, "x")) throw std::runtime_error("no echo");
  const double micros = Micros(Clock::now() - start);
  program.WriteCaller("\b");
  if (!program.WaitFor(Stream::kCaller, erased_echo)) throw std::runtime_error("no erase");
  return micros;
}

// Key-to-echo latency of the door at its menu prompt beside a minimal echo program on the
// same kind of pty, keys taken in turns so both see the same machine.
void BM_KeyEcho(benchmark::State& state) {
  const int keys = static_cast<int>(EnvNumber("BRTR_BENCH_KEYS", 1000));
  constexpr int kWarmUp = 20;
  for (auto _ : state) {
    BenchDir dir;
    WriteRemoteSetup(dir.path());
    PtyProcess door(RemoteDoor(dir.path()));
    ToMenu(door);
    ProcessOptions echo_options;
    echo_options.argv = {MINIMAL_ECHO_BINARY, kCallerDeviceArgument};
    echo_options.work_dir = dir.path().string();
    echo_options.caller = CallerLine::kPty;
    echo_options.caller_raw_from_start = true;
    PtyProcess echo(echo_options);

    std::vector<double> door_us;
    std::vector<double> echo_us;
    const std::optional<ProcessUsage> door_before = door.Usage();
    const auto start = Clock::now();
    for (int i = 0; i < kWarmUp + keys; ++i) {
      const double d = TimeOneKey(door, "\b \b");
      const double e = TimeOneKey(echo, "\b");
      if (i >= kWarmUp) {
        door_us.push_back(d);
        echo_us.push_back(e);
      }
      if (i % 100 == 0) {
        door.ForgetOutput();
        echo.ForgetOutput();
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    // Each key and each erase should cost the door about one wake-up.
    const std::optional<ProcessUsage> door_after = door.Usage();
    if (door_before && door_after) {
      const long long switches = (door_after->voluntary_switches + door_after->involuntary_switches) -
                                 (door_before->voluntary_switches + door_before->involuntary_switches);
      state.counters["door_wakeups_per_key"] = static_cast<double>(switches) / (2.0 * (kWarmUp + keys));
      state.counters["door_cpu_us_per_key"] =
          (door_after->scheduled_seconds - door_before->scheduled_seconds) * 1e6 / (2.0 * (kWarmUp + keys));
    }
    state.counters["door_mean_us"] = Mean(door_us);
    state.counters["door_median_us"] = Median(door_us);
    state.counters["echo_mean_us"] = Mean(echo_us);
    state.counters["echo_median_us"] = Median(echo_us);
    state.counters["ratio_mean"] = Mean(door_us) / Mean(echo_us);
    state.counters["ratio_median"] = Median(door_us) / Median(echo_us);
    state.counters["keys"] = static_cast<double>(door_us.size());
  }
}
BENCHMARK(BM_KeyEcho)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The least a purge that rewrites the ad file costs: read it, write a new file, flush it to
// disk and rename it into place.
double TimePlainCopy(const fs::path& dir_path) {
  const WorkDir dir(dir_path.string());
  const auto start = Clock::now();
  std::string bytes;
  {
    const File in(dir, "brtr.dat", File::Mode::kRead);
    bytes = in.ReadAll();
  }
  {
    File out(dir, "copy.tmp", File::Mode::kTruncate);
    out.Append(bytes);
    out.Sync();
    out.Close();
  }
  RenameFile(dir, "copy.tmp", "copy.dat");
  return Millis(Clock::now() - start);
}

// From starting the door with 10,000 current ads to the first bytes of its title screen on
// the caller's line (the clear screen and the first rule), beside a plain copy of the file.
void BM_StartupToTitle(benchmark::State& state) {
  const int starts = static_cast<int>(EnvNumber("BRTR_BENCH_STARTS", 10));
  const std::string ads = AdFileBytes(kStartupAds);
  const std::string first_rule(70, '\xC4');
  for (auto _ : state) {
    BenchDir dir;
    WriteRemoteSetup(dir.path());
    std::vector<double> door_ms;
    std::vector<double> copy_ms;
    for (int run = 0; run < starts; ++run) {
      WriteFile(dir.path() / "brtr.dat", ads);
      const auto start = Clock::now();
      PtyProcess door(RemoteDoor(dir.path()));
      if (!door.WaitFor(Stream::kCaller, "\x1b[2J") || !door.WaitFor(Stream::kCaller, first_rule)) {
        state.SkipWithError("no title");
        return;
      }
      door_ms.push_back(Millis(Clock::now() - start));
      door.Kill();

      WriteFile(dir.path() / "brtr.dat", ads);
      copy_ms.push_back(TimePlainCopy(dir.path()));
    }
    state.SetIterationTime(std::accumulate(door_ms.begin(), door_ms.end(), 0.0) / 1000);
    state.counters["file_bytes"] = static_cast<double>(ads.size());
    state.counters["door_mean_ms"] = Mean(door_ms);
    state.counters["door_median_ms"] = Median(door_ms);
    state.counters["copy_mean_ms"] = Mean(copy_ms);
    state.counters["copy_median_ms"] = Median(copy_ms);
    state.counters["ratio_median"] = Median(door_ms) / Median(copy_ms);
    state.counters["starts"] = static_cast<double>(door_ms.size());
  }
}
BENCHMARK(BM_StartupToTitle)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brtr::test

BENCHMARK_MAIN();
