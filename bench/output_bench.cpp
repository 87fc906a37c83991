// What a caller feels of the door's output, on every kind of line a BBS hands it: a key's
// echo (keys a person's typing pace apart, and back to back) and a whole screen (a page of
// 20 ads), each beside the least a program can do on the same kind of line; on a pty also the
// echo of a caller on a UTF-8 line typing a character beyond ASCII.
//
// Environment: BRTR_BENCH_PACED_KEYS (keys 250 ms apart per program and line, default 40),
// BRTR_BENCH_KEYS (keys back to back, default 1000), BRTR_BENCH_PAGES (pages timed, default
// 50), BRTR_BENCH_DIR (where the work directories go), BRTR_BENCH_OTHER_DOOR (another door to
// time beside this one on the same kind of TCP socket: a command line for /bin/sh -c, run in
// a work directory of its own, in which {socket} stands for the socket's descriptor number;
// once it has been quiet for a second it is taken to wait for keys, and every typed key must
// come back in its echo, a Backspace as at least a backspace).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "support/pty_process.h"
#include "support/tcp_pair.h"

namespace brtr::test {
namespace {

namespace fs = std::filesystem;
using namespace brtr::bench;

// The kinds of line a BBS gives the door, and the sysop's own keyboard in a LOCAL visit. A
// socket is handed over as fd:N, or as telnet:N still speaking telnet (the yardstick on the
// same socket echoes bytes as they come, as it does on fd:N).
enum class Line { kPty, kStdio, kSocket, kTelnet, kLocal };

bool OnSocket(Line line) { return line == Line::kSocket || line == Line::kTelnet; }

const char* NameOf(Line line) {
  switch (line) {
    case Line::kPty: return "pty";
    case Line::kStdio: return "stdio";
    case Line::kSocket: return "TCP socket";
    case Line::kTelnet: return "TCP socket speaking telnet";
    case Line::kLocal: return "the sysop's keys, LOCAL";
  }
  return "?";
}

// A program (the door or a yardstick) and the caller's end of its line.
class Program {
 public:
  // `env` is set for the program on top of the line's own settings.
  Program(std::vector<std::string> argv, const fs::path& dir, Line line, const std::string& line_argument,
          const std::vector<std::pair<std::string, std::string>>& env = {}) {
    ProcessOptions options;
    options.argv = std::move(argv);
    options.work_dir = dir.string();
    options.caller = line == Line::kPty ? CallerLine::kPty : line == Line::kStdio ? CallerLine::kStdio : CallerLine::kNone;
    options.caller_raw_from_start = true;
    for (std::string& arg : options.argv) {
      if (arg == "{line}") arg = line_argument;
    }
    if (OnSocket(line)) {
      tcp_ = std::make_unique<TcpPair>(true);
      for (std::string& arg : options.argv) {
        if (arg == "{fd}") arg = "fd:" + std::to_string(tcp_->door);
        for (std::size_t at; (at = arg.find("{socket}")) != std::string::npos;)
          arg.replace(at, 8, std::to_string(tcp_->door));
      }
      const char* kind = line == Line::kTelnet ? "telnet:" : "fd:";
      options.env = {{"BRTR_COM1", kind + std::to_string(tcp_->door)}};
      options.handed_over_fds = {tcp_->door};
    }
    options.env.insert(options.env.end(), env.begin(), env.end());
    line_ = line;
    process_ = std::make_unique<PtyProcess>(options);
    if (tcp_) {
      ::close(tcp_->door);
      tcp_->door = -1;
    }
  }

  void Type(std::string_view bytes) {
    if (OnSocket(line_)) {
      for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(tcp_->peer, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<std::size_t>(n);
        if (n < 0 && errno != EAGAIN && errno != EINTR) throw std::runtime_error("send");
      }
    } else if (line_ == Line::kLocal) {
      process_->WriteSysop(bytes);
    } else {
      process_->WriteCaller(bytes);
    }
  }

  // Waits until `needle` arrives on the caller's side after what was read before; gives the
  // bytes up to its end.
  std::string WaitFor(std::string_view needle) {
    if (OnSocket(line_)) {
      const auto guard = Clock::now() + std::chrono::seconds(10);
      for (;;) {
        const std::size_t at = socket_data_.find(needle, mark_);
        if (at != std::string::npos) {
          std::string bytes = socket_data_.substr(mark_, at + needle.size() - mark_);
          mark_ = at + needle.size();
          return bytes;
        }
        char chunk[65536];
        const ssize_t n = ::recv(tcp_->peer, chunk, sizeof chunk, 0);
        if (n > 0) {
          socket_data_.append(chunk, static_cast<std::size_t>(n));
          continue;
        }
        if (n == 0 || Clock::now() > guard) throw std::runtime_error("the program sent no '" + std::string(needle) + "'");
        // The caller's client waits on its socket alone, as one on another machine would: the
        // sysop's screen is a terminal of its own, read in the pauses between keys. Read here,
        // a drawing the door makes after the echo would hold up the wake-up on the echo (a
        // pty's poll waits for the kernel to move what was written), which the yardstick,
        // drawing nothing, never pays.
        pollfd ready{tcp_->peer, POLLIN, 0};
        ::poll(&ready, 1, 1000);
      }
    }
    const Stream stream = line_ == Line::kLocal ? Stream::kSysop : Stream::kCaller;
    const std::optional<std::string> bytes = process_->ReadUntil(stream, needle);
    if (!bytes) throw std::runtime_error("the program sent no '" + std::string(needle) + "'");
    return *bytes;
  }

  // A person's pause between keys: the sysop's screen (and a pty caller's line) is read
  // meanwhile, as a terminal would, and nothing of it is left for the next key's wait.
  void Pause(std::chrono::milliseconds pause) {
    const auto until = Clock::now() + pause;
    for (auto now = Clock::now(); now < until; now = Clock::now()) {
      process_->WaitRound(std::chrono::duration_cast<std::chrono::milliseconds>(until - now) +
                          std::chrono::milliseconds(1));
    }
  }

  void Forget() {
    if (OnSocket(line_)) {
      socket_data_.erase(0, mark_);
      mark_ = 0;
    }
    // The sysop's screen of a remote visit is read too, so its pty never fills up (a caller
    // on a socket does not read it while waiting for the door's answer).
    while (process_->WaitRound(std::chrono::milliseconds(0))) {
    }
    process_->SkipUnread(Stream::kSysop);
    process_->ForgetOutput();
  }

  PtyProcess& process() { return *process_; }

 private:
  Line line_;
  std::unique_ptr<TcpPair> tcp_;
  std::unique_ptr<PtyProcess> process_;
  std::string socket_data_;
  std::size_t mark_ = 0;
};

// A door directory: configuration, DOOR.SYS for a remote caller with ANSI, and `ads` ads.
void SetUpDoor(const fs::path& dir, int ads) {
  WriteRemoteSetup(dir);
  const std::string today = Today();
  std::string records;
  for (int i = 1; i <= ads; ++i) {
    records += Field("BENCH USER", 30) + Field(today, 10) + Field("A thing for sale, number " + std::to_string(i), 70) +
               std::string(5 * 79, ' ');
  }
  WriteFile(dir / "brtr.dat", records);
}

std::unique_ptr<Program> StartDoor(const fs::path& dir, Line line,
                                   const std::vector<std::pair<std::string, std::string>>& env = {}) {
  auto door = std::make_unique<Program>(
      std::vector<std::string>{BARTERAMA_BINARY, line == Line::kLocal ? "LOCAL" : "door.cfg"}, dir, line, "", env);
  door->WaitFor(" to continue <--");
  door->Type("\r");
  door->WaitFor("Enter Choice >>>");
  return door;
}

std::unique_ptr<Program> StartYardstick(const fs::path& dir, Line line, const std::string& answer_file = "") {
  std::vector<std::string> argv = {MINIMAL_ECHO_BINARY, "{line}"};
  if (!answer_file.empty()) argv.push_back(answer_file);
  const std::string argument = line == Line::kPty ? kCallerDeviceArgument
                               : OnSocket(line) ? "{fd}"
                                                       : "stdio";
  if (line == Line::kPty) argv[1] = kCallerDeviceArgument;
  return std::make_unique<Program>(argv, dir, line, argument);
}

// One key and its echo, then the erase and its echo; the key's time.
double KeyToEcho(Program& program, std::string_view key, std::string_view erase, std::string_view erased) {
  const auto start = Clock::now();
  program.Type(key);
  program.WaitFor(key);
  const double micros = Micros(Clock::now() - start);
  program.Type(erase);
  if (!erased.empty()) program.WaitFor(erased);
  return micros;
}

void Row(const std::string& what, const std::string& door, const std::string& floor, double ratio, const char* goal) {
  AddReadmeRow("e output", {what, door, floor, Ratio(ratio), goal});
}

std::string Us(double micros) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f µs", micros);
  return text;
}

// Key to echo on one kind of line, the door at its menu prompt beside the bare echo, keys
// taken in turns so both see the same machine. A caller on a UTF-8 line (`charset` "utf-8")
// types é, which the door takes in as code page 437 and sends back as UTF-8.
void BM_KeyEcho(benchmark::State& state, Line line, bool paced, const char* charset = nullptr) {
  const int keys = static_cast<int>(EnvNumber(paced ? "BRTR_BENCH_PACED_KEYS" : "BRTR_BENCH_KEYS", paced ? 40 : 1000));
  constexpr int kWarmUp = 10;
  for (auto _ : state) {
    WorkDirectory dir;
    SetUpDoor(dir.path(), 0);
    std::vector<std::pair<std::string, std::string>> env;
    if (charset != nullptr) env.emplace_back("BRTR_CHARSET", charset);
    std::unique_ptr<Program> door = StartDoor(dir.path(), line, env);
    std::unique_ptr<Program> echo = StartYardstick(dir.path(), line);
    const std::string_view key = charset != nullptr ? "\xc3\xa9" : "x";
    // The sysop's Backspace is DEL; the caller's is 8. Only the caller's erase is awaited:
    // the sysop's shows as a blank drawn on the sysop's screen.
    const std::string_view erase = line == Line::kLocal ? "\x7f" : "\b";
    const std::string_view door_erased = line == Line::kLocal ? "" : "\b \b";
    const std::string_view echo_erased = line == Line::kLocal ? "\x7f" : "\b";
    std::vector<double> door_us;
    std::vector<double> echo_us;
    // Another door a sysop names, timed in the same turns on the same kind of line.
    const char* other_command = std::getenv("BRTR_BENCH_OTHER_DOOR");
    std::unique_ptr<WorkDirectory> other_dir;
    std::unique_ptr<Program> other;
    std::vector<double> other_us;
    if (paced && line == Line::kSocket && charset == nullptr && other_command != nullptr && *other_command != '\0') {
      other_dir = std::make_unique<WorkDirectory>();
      other = std::make_unique<Program>(std::vector<std::string>{"/bin/sh", "-c", other_command}, other_dir->path(),
                                        line, "");
      other->Pause(std::chrono::milliseconds(1000));
      other->Forget();
    }
    const auto start = Clock::now();
    for (int i = 0; i < kWarmUp + keys; ++i) {
      if (paced) door->Pause(std::chrono::milliseconds(125));
      const double d = KeyToEcho(*door, key, erase, door_erased);
      if (paced) echo->Pause(std::chrono::milliseconds(125));
      const double e = KeyToEcho(*echo, key, erase, echo_erased);
      if (other) {
        other->Pause(std::chrono::milliseconds(125));
        const double o = KeyToEcho(*other, key, erase, "\b");
        if (i >= kWarmUp) other_us.push_back(o);
      }
      if (i >= kWarmUp) {
        door_us.push_back(d);
        echo_us.push_back(e);
      }
      if (i % 50 == 0) {
        door->Forget();
        echo->Forget();
        if (other) other->Forget();
      }
    }
    if (other) {
      state.counters["other_door_median_us"] = Median(other_us);
      Row(std::string("a key to its echo, keys 250 ms apart, ") + NameOf(line) +
              ", beside another door on the same kind of line (`BRTR_BENCH_OTHER_DOOR`), median of " +
              std::to_string(door_us.size()),
          Us(Median(door_us)), Us(Median(other_us)) + " for the other door", Median(door_us) / Median(other_us),
          "faster than the other door");
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    state.counters["door_median_us"] = Median(door_us);
    state.counters["echo_median_us"] = Median(echo_us);
    state.counters["door_mean_us"] = Mean(door_us);
    state.counters["echo_mean_us"] = Mean(echo_us);
    state.counters["ratio_median"] = Median(door_us) / Median(echo_us);
    Row(std::string("a key to its echo, ") + (paced ? "keys 250 ms apart" : "keys back to back") + ", " + NameOf(line) +
            (charset != nullptr ? std::string(", a caller on ") + charset + " typing é" : std::string()) + ", median of " + std::to_string(door_us.size()),
        Us(Median(door_us)), Us(Median(echo_us)) + " for the bare echo", Median(door_us) / Median(echo_us),
        paced ? "within 1.3" : "within 1.3");
  }
}

// A page of 20 ads' categories: from the caller's answer to the page's last byte, beside a
// program that answers a key with the same bytes in one write.
void BM_AdPage(benchmark::State& state, Line line) {
  const int pages = static_cast<int>(EnvNumber("BRTR_BENCH_PAGES", 50));
  for (auto _ : state) {
    WorkDirectory dir;
    SetUpDoor(dir.path(), 25);
    std::unique_ptr<Program> door = StartDoor(dir.path(), line);
    door->Type("V\r");
    door->WaitFor("(Y/n)\x1b[1;37;40m");
    // The first page, kept as the yardstick's answer: the echo, the clear, 20 ads, the prompt.
    door->Forget();
    door->Type("Y\r");
    const std::string page = door->WaitFor(" to quit <--");
    WriteFile(dir.path() / "page", page);
    std::unique_ptr<Program> yardstick = StartYardstick(dir.path(), line, (dir.path() / "page").string());

    std::vector<double> door_us;
    std::vector<double> floor_us;
    const auto start = Clock::now();
    for (int i = 0; i < pages; ++i) {
      // Back to the list: leave it, take the first ad, then ask for the categories again.
      door->Type("Q\r");
      door->WaitFor("Return for First: \x1b[1;37;40m");
      door->Type("\r");
      door->WaitFor("uit to Barterama Menu <--");
      door->Forget();
      // A person reads the ad before answering: the door has drawn the sysop's screen too.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const auto page_start = Clock::now();
      door->Type("V\r");
      door->WaitFor(" to quit <--");
      door_us.push_back(Micros(Clock::now() - page_start));

      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const auto floor_start = Clock::now();
      yardstick->Type("k");
      yardstick->WaitFor(" to quit <--");
      floor_us.push_back(Micros(Clock::now() - floor_start));
      yardstick->Forget();
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    state.counters["page_bytes"] = static_cast<double>(page.size());
    state.counters["door_median_us"] = Median(door_us);
    state.counters["write_median_us"] = Median(floor_us);
    state.counters["ratio_median"] = Median(door_us) / Median(floor_us);
    Row(std::string("one 20-ad category page (") + std::to_string(page.size()) + " bytes) on a " + NameOf(line) +
            ", median of " + std::to_string(door_us.size()),
        Us(Median(door_us)), Us(Median(floor_us)) + " for one write of the same bytes",
        Median(door_us) / Median(floor_us), line == Line::kSocket ? "within 2" : "within 1.5");
  }
}

// Ad views (N and P in turn) from the caller's answer to the view's last byte, with the
// sysop's terminal read as usual and then not read at all (Scroll Lock on, a frozen ssh
// session): the sysop's terminal must never slow the caller.
void BM_AdViewsSysopStalled(benchmark::State& state) {
  const int views = static_cast<int>(EnvNumber("BRTR_BENCH_PAGES", 50));
  for (auto _ : state) {
    WorkDirectory dir;
    SetUpDoor(dir.path(), 25);
    std::unique_ptr<Program> door = StartDoor(dir.path(), Line::kPty);
    door->Type("V\r");
    door->WaitFor("(Y/n)\x1b[1;37;40m");
    door->Type("N\r");
    door->WaitFor("Return for First: \x1b[1;37;40m");
    door->Type("\r");
    door->WaitFor("uit to Barterama Menu <--");
    const auto time_views = [&](bool sysop_reading) {
      door->process().SetSysopReading(sysop_reading);
      std::vector<double> us;
      for (int i = 0; i < views; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto start = Clock::now();
        door->Type(i % 2 == 0 ? "N\r" : "P\r");
        door->WaitFor("uit to Barterama Menu <--");
        us.push_back(Micros(Clock::now() - start));
        door->Forget();
      }
      return Median(us);
    };
    const double read = time_views(true);
    const double stalled = time_views(false);
    door->process().SetSysopReading(true);
    state.SetIterationTime((read + stalled) * views / 1e6);
    state.counters["read_median_us"] = read;
    state.counters["stalled_median_us"] = stalled;
    state.counters["ratio"] = stalled / read;
    Row("an ad view with the sysop's terminal not read at all, median of " + std::to_string(views), Us(stalled),
        Us(read) + " with it read", stalled / read, "within 1.2");
  }
}

// 1 MB of random bytes from the caller, typed as fast as the line takes them: the door's CPU
// time until it has answered them all (it is quiet again).
void BM_CallerFlood(benchmark::State& state) {
  constexpr std::size_t kFlood = 1 << 20;
  for (auto _ : state) {
    WorkDirectory dir;
    SetUpDoor(dir.path(), 25);
    std::unique_ptr<Program> door = StartDoor(dir.path(), Line::kPty);
    door->Forget();
    std::mt19937 random(20261222);
    std::string flood(kFlood, '\0');
    for (char& byte : flood) byte = static_cast<char>(random() & 0xff);
    PtyProcess& process = door->process();
    const std::optional<ProcessUsage> before = process.Usage();
    const auto start = Clock::now();
    for (std::size_t at = 0; at < flood.size(); at += 1024) {
      process.WriteCaller(std::string_view(flood).substr(at, 1024));
      while (process.WaitRound(std::chrono::milliseconds(0))) {
      }
      process.ForgetOutput();
      if (process.Ended()) break;
    }
    // Quiet for a while: every byte has been answered.
    while (!process.Ended() && process.WaitRound(std::chrono::milliseconds(300))) process.ForgetOutput();
    const std::optional<ProcessUsage> after = process.Usage();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (!before || !after) {
      AddReadmeRow("e output", {"1 MB of random bytes from the caller", "the door ended during the flood", "", "", ""});
      continue;
    }
    const double cpu = after->cpu_seconds - before->cpu_seconds;
    state.counters["cpu_s"] = cpu;
    char what[64];
    std::snprintf(what, sizeof what, "%.2f s CPU", cpu);
    AddReadmeRow("e output",
                 {"1 MB of random bytes from the caller, as fast as the line takes them", what, "", "", "under 0.5 s"});
  }
}

// A runtime directory only this user may enter, as the door wants for its console socket.
fs::path PrivateRuntimeDir(const fs::path& dir) {
  const fs::path runtime = dir / "run";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  return runtime;
}

// `barterama --attach` on a pty of its own, attached to the visit whose runtime dir is `runtime`.
std::unique_ptr<PtyProcess> AttachConsole(const fs::path& runtime) {
  ProcessOptions options;
  options.argv = {BARTERAMA_BINARY, "--attach"};
  options.work_dir = runtime.string();
  options.env = {{"XDG_RUNTIME_DIR", runtime.string()}};
  auto viewer = std::make_unique<PtyProcess>(options);
  if (!viewer->WaitFor(Stream::kSysop, "[F2]=User's Stats")) throw std::runtime_error("the console shows nothing");
  return viewer;
}

// A door on the caller's stdio at its menu prompt, with no terminal of the sysop's: its CPU
// and wake-ups over the idle interval with a console attached (without one, BM_IdleAtPrompt).
void BM_IdleWithConsole(benchmark::State& state) {
  const double seconds = EnvNumber("BRTR_BENCH_IDLE_SECONDS", 5);
  for (auto _ : state) {
    WorkDirectory dir;
    SetUpDoor(dir.path(), 0);
    const fs::path runtime = PrivateRuntimeDir(dir.path());
    ProcessOptions options;
    options.argv = {BARTERAMA_BINARY, "door.cfg"};
    options.work_dir = dir.path().string();
    options.caller = CallerLine::kStdio;
    options.env = {{"XDG_RUNTIME_DIR", runtime.string()}};
    PtyProcess door(options);
    if (!door.WaitFor(Stream::kCaller, " to continue <--")) throw std::runtime_error("no title");
    door.WriteCaller("\r");
    if (!door.WaitFor(Stream::kCaller, "Enter Choice >>>\x1b[1;37;40m")) throw std::runtime_error("no menu");
    // The console shows the whole screen, the menu included, once it has drawn the legend.
    std::unique_ptr<PtyProcess> viewer = AttachConsole(runtime);
    // The door has gone back to its wait after its last drawing.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    door.SkipUnread(Stream::kCaller);
    const std::optional<ProcessUsage> before = door.Usage();
    const auto start = Clock::now();
    const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < until) {
      door.WaitRound(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
      viewer->WaitRound(std::chrono::milliseconds(0));
    }
    const std::optional<ProcessUsage> after = door.Usage();
    if (!before || !after) throw std::runtime_error("the door ended while idle");
    const double minutes = std::chrono::duration<double>(Clock::now() - start).count() / 60;
    const long long switches = (after->voluntary_switches + after->involuntary_switches) -
                               (before->voluntary_switches + before->involuntary_switches);
    state.SetIterationTime(minutes * 60);
    state.counters["wakeups_per_min"] = static_cast<double>(switches) / minutes;
    state.counters["cpu_ms_per_min"] = (after->cpu_seconds - before->cpu_seconds) * 1000 / minutes;
    char figure[96];
    std::snprintf(figure, sizeof figure, "%.0f wake-ups and %.0f ms CPU per minute",
                  static_cast<double>(switches) / minutes, (after->cpu_seconds - before->cpu_seconds) * 1000 / minutes);
    char what[96];
    std::snprintf(what, sizeof what, "waiting at the menu prompt, stdio, a console attached, for %.0f s", seconds);
    AddReadmeRow("a idle", {what, figure, "", "", "no wake-ups while idle"});
  }
}

// The door at its menu prompt on each kind of line, nobody typing: its CPU and wake-ups over
// the idle interval, and what it sent meanwhile (the sysop's screen is read as a terminal would).
void BM_IdleAtPrompt(benchmark::State& state, Line line) {
  const double seconds = EnvNumber("BRTR_BENCH_IDLE_SECONDS", 5);
  for (auto _ : state) {
    WorkDirectory dir;
    SetUpDoor(dir.path(), 0);
    std::unique_ptr<Program> door = StartDoor(dir.path(), line);
    PtyProcess& process = door->process();
    // The sysop's screen shows the menu too (on stdio the door draws none of its own).
    if (line != Line::kStdio && line != Line::kLocal && !process.WaitFor(Stream::kSysop, "Enter Choice >>>")) {
      throw std::runtime_error("the sysop's screen shows no menu");
    }
    // The door has gone back to its wait after its last drawing.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (line != Line::kSocket) process.SkipUnread(Stream::kCaller);
    process.SkipUnread(Stream::kSysop);
    process.ForgetOutput();
    const std::optional<ProcessUsage> before = process.Usage();
    const auto start = Clock::now();
    const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < until) {
      process.WaitRound(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
    }
    const std::optional<ProcessUsage> after = process.Usage();
    if (!before || !after) throw std::runtime_error("the door ended while idle");
    const double minutes = std::chrono::duration<double>(Clock::now() - start).count() / 60;
    const long long switches = (after->voluntary_switches + after->involuntary_switches) -
                               (before->voluntary_switches + before->involuntary_switches);
    const std::size_t sent = process.Output(Stream::kCaller).size() + process.Output(Stream::kSysop).size();
    state.SetIterationTime(minutes * 60);
    state.counters["wakeups_per_min"] = static_cast<double>(switches) / minutes;
    state.counters["cpu_ms_per_min"] = (after->cpu_seconds - before->cpu_seconds) * 1000 / minutes;
    char figure[128];
    std::snprintf(figure, sizeof figure, "%.0f wake-ups and %.0f ms CPU per minute, %zu bytes sent",
                  static_cast<double>(switches) / minutes, (after->cpu_seconds - before->cpu_seconds) * 1000 / minutes,
                  sent);
    char what[128];
    std::snprintf(what, sizeof what, "waiting at the menu prompt, %s, for %.0f s", NameOf(line), seconds);
    AddReadmeRow("a idle", {what, figure, "", "", "no wake-ups while idle"});
  }
}

// The sysop's key to its echo in a LOCAL visit: typed on an attached console beside typed on
// the door's own terminal, keys a person's typing pace apart.
void BM_KeyEchoThroughConsole(benchmark::State& state) {
  const int keys = static_cast<int>(EnvNumber("BRTR_BENCH_PACED_KEYS", 40));
  for (auto _ : state) {
    WorkDirectory dir;
    SetUpDoor(dir.path(), 0);
    const fs::path runtime = PrivateRuntimeDir(dir.path());
    ProcessOptions options;
    options.argv = {BARTERAMA_BINARY, "LOCAL"};
    options.work_dir = dir.path().string();
    options.env = {{"XDG_RUNTIME_DIR", runtime.string()}};
    PtyProcess door(options);
    if (!door.WaitFor(Stream::kSysop, " to continue <--")) throw std::runtime_error("no title");
    door.WriteSysop("\r");
    if (!door.WaitFor(Stream::kSysop, "Enter Choice >>>")) throw std::runtime_error("no menu");
    std::unique_ptr<PtyProcess> viewer = AttachConsole(runtime);
    std::vector<double> console_us;
    std::vector<double> terminal_us;
    // Both terminals show every key: what each has been sent so far is read and passed over.
    const auto settle = [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(125));
      for (PtyProcess* p : {&door, viewer.get()}) {
        while (p->WaitRound(std::chrono::milliseconds(0))) {
        }
        p->SkipUnread(Stream::kSysop);
      }
    };
    const auto time_key = [&](PtyProcess& typist, PtyProcess& screen) {
      settle();
      const auto start = Clock::now();
      typist.WriteSysop("x");
      if (!screen.WaitFor(Stream::kSysop, "x")) throw std::runtime_error("no echo");
      const double us = Micros(Clock::now() - start);
      typist.WriteSysop("\x7f");
      return us;
    };
    const auto start = Clock::now();
    for (int i = 0; i < keys; ++i) {
      console_us.push_back(time_key(*viewer, *viewer));
      terminal_us.push_back(time_key(door, door));
      if (i % 20 == 0) {
        door.ForgetOutput();
        viewer->ForgetOutput();
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    state.counters["console_median_us"] = Median(console_us);
    state.counters["terminal_median_us"] = Median(terminal_us);
    Row("the sysop's key to its echo on an attached console, keys 250 ms apart, median of " + std::to_string(keys),
        Us(Median(console_us)), Us(Median(terminal_us)) + " on the door's own terminal",
        Median(console_us) / Median(terminal_us), "within 1.25");
  }
}

BENCHMARK(BM_IdleWithConsole)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyEchoThroughConsole)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdViewsSysopStalled)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallerFlood)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IdleAtPrompt, pty, Line::kPty)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IdleAtPrompt, stdio, Line::kStdio)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IdleAtPrompt, socket, Line::kSocket)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IdleAtPrompt, local, Line::kLocal)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AdPage, pty, Line::kPty)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AdPage, socket, Line::kSocket)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeyEcho, paced_pty, Line::kPty, true)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeyEcho, paced_stdio, Line::kStdio, true)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeyEcho, paced_socket, Line::kSocket, true)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeyEcho, paced_telnet, Line::kTelnet, true)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeyEcho, paced_local, Line::kLocal, true)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeyEcho, paced_pty_utf8, Line::kPty, true, "utf-8")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeyEcho, back_to_back_pty, Line::kPty, false)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeyEcho, back_to_back_pty_utf8, Line::kPty, false, "utf-8")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeyEcho, back_to_back_socket, Line::kSocket, false)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brtr::test
