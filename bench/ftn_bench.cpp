// The door's echomail, measured: `barterama --import` taking 10,000 messages of another board
// (beside reading the same 10,000 files) and its peak memory, and a caller's save that also
// exports the ad as a message (beside the same save without the network and one file written
// with fsync), on a board that has imported no ad and one that has imported 100,000.
//
// Environment: BRTR_BENCH_IMPORTS (imports timed, default 5), BRTR_BENCH_EXPORTS (saves timed
// of each kind, default 20), BRTR_BENCH_DIR (where the work directories go).
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ads/ad_file.h"
#include "bench_support.h"
#include "ftn/ad_message.h"
#include "ftn/ledger.h"
#include "ftn/stored_message.h"
#include "platform/files.h"
#include "support/pty_process.h"

namespace brtr::test {
namespace {

namespace fs = std::filesystem;
using namespace brtr::bench;

constexpr int kImportMessages = 10000;
constexpr std::size_t kRecordSize = 505;

std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The settings of a board's echomail area, its messages in `area`.
void WriteNetSettings(const fs::path& dir, const std::string& address, const fs::path& area) {
  WriteFile(dir / "brtrnet.cfg", "Area      BARTERAMA\nAddress   " + address +
                                     "\nOrigin    Bench Board\nMessages  " + area.string() + "\n");
}

// Files flushed to disk, so that no measurement pays for writing what the set-up wrote.
void SyncTree(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
}

// The numbered messages of an area in the order of their numbers.
std::vector<fs::path> MessagesOf(const fs::path& area) {
  std::vector<std::pair<long, fs::path>> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(area)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".msg")) continue;
    found.emplace_back(std::atol(name.c_str()), entry.path());
  }
  std::sort(found.begin(), found.end());
  std::vector<fs::path> paths;
  for (auto& [number, path] : found) paths.push_back(path);
  return paths;
}

// The least an import must do: open, read through and close each message file once.
double TimeReadingMessages(const std::vector<fs::path>& messages) {
  std::string buffer(1 << 16, '\0');
  std::size_t total = 0;
  const auto start = bench::Clock::now();
  for (const fs::path& path : messages) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path.string());
    for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<std::size_t>(got);
    ::close(fd);
  }
  benchmark::DoNotOptimize(total);
  return Millis(bench::Clock::now() - start);
}

// Ad `i` of board 21:1/100 as the door there exports it and a tosser of this board stores it:
// the header's addresses zero and Sent, SEEN-BY and PATH added on the way.
std::string AdMessageBytes(int i, const std::string& today) {
  ftn::NetSettings net;
  net.area = "BARTERAMA";
  net.address = *ftn::ParseAddress("21:1/100");
  net.origin = "The Far Board";
  AdRecord ad;
  ad.user = Field("BENCH POSTER " + std::to_string(i), AdRecord::kUserWidth);
  ad.date = today;
  ad.category = Field("Category of ad " + std::to_string(i), AdRecord::kCategoryWidth);
  ad.lines[0] = Field("First line of ad " + std::to_string(i), AdRecord::kLineWidth);
  ad.lines[1] = Field("Second line", AdRecord::kLineWidth);
  const LocalTime now{2026, 12, 25, 12, 0, 0, 0};
  ftn::StoredMessage m = ftn::AdMessage(net, ftn::AdKey{net.address, static_cast<std::uint32_t>(i + 1)}, ad, now);
  m.header.orig_zone = m.header.orig_net = m.header.orig_node = 0;
  m.header.attributes = ftn::attribute::kSent;
  m.seen_by = {"1/100 101 102"};
  m.path = {"1/100 101 102"};
  return ftn::MessageBytes(m);
}

// `count` messages of board 21:1/100, numbered from 2 as a tosser stores them.
void WriteMessages(const fs::path& area, int count) {
  fs::create_directories(area);
  const std::string today = Today();
  for (int i = 0; i < count; ++i) WriteFile(area / (std::to_string(i + 2) + ".msg"), AdMessageBytes(i, today));
}

struct ImportRun {
  double ms = 0;
  double peak_kb = 0;
  std::string out;
  bool ok = false;
};

// One import in a fresh board directory whose area is a copy of `messages`, timed from the
// start of the program to its end, under peak_memory.
ImportRun RunImport(const fs::path& base, const fs::path& messages, int run) {
  const fs::path board = base / ("board" + std::to_string(run));
  const fs::path area = board / "area";
  fs::create_directories(board);
  fs::copy(messages, area, fs::copy_options::recursive);
  WriteNetSettings(board, "21:1/102", area);
  WriteFile(board / "brtr.dat", "");
  SyncTree(board);
  const fs::path peak_file = board / "peak.kb";
  ProcessOptions options;
  options.argv = {PEAK_MEMORY_BINARY, peak_file.string(), BARTERAMA_BINARY, "--import", "brtrnet.cfg"};
  options.work_dir = board.string();
  options.caller = CallerLine::kStdio;
  ImportRun result;
  const auto start = bench::Clock::now();
  PtyProcess import(options);
  const ExitStatus status = import.WaitExit(std::chrono::seconds(120));
  result.ms = Millis(bench::Clock::now() - start);
  result.out = import.Output(Stream::kCaller) + import.Output(Stream::kErrors);
  result.peak_kb = std::atof(ReadWholeFile(peak_file).c_str());
  result.ok = status == ExitedWith(0) && fs::file_size(board / "brtr.dat") == kRecordSize * kImportMessages;
  return result;
}

// `barterama --import` of 10,000 new messages of another board into an empty ad file, in turns
// with the floor (the same files read through once each); then the peak memory of the import
// beside that of an import that finds no message.
void BM_ImportTenThousandMessages(benchmark::State& state) {
  const int imports = static_cast<int>(EnvNumber("BRTR_BENCH_IMPORTS", 5));
  for (auto _ : state) {
    WorkDirectory dir;
    const fs::path messages = dir.path() / "messages";
    WriteMessages(messages, kImportMessages);
    fs::create_directories(dir.path() / "none");
    std::vector<double> door_ms, floor_ms, peak_kb;
    for (int run = 0; run < imports; ++run) {
      const ImportRun import = RunImport(dir.path(), messages, run);
      if (!import.ok) {
        state.SkipWithError(("the import did not take the 10,000 ads: " + import.out).c_str());
        return;
      }
      door_ms.push_back(import.ms);
      peak_kb.push_back(import.peak_kb);
      floor_ms.push_back(TimeReadingMessages(MessagesOf(messages)));
      fs::remove_all(dir.path() / ("board" + std::to_string(run)));
    }
    const ImportRun empty = RunImport(dir.path(), dir.path() / "none", imports);
    state.SetIterationTime(std::accumulate(door_ms.begin(), door_ms.end(), 0.0) / 1000);
    const double door = Median(door_ms), floor = Median(floor_ms);
    state.counters["door_median_ms"] = door;
    state.counters["floor_median_ms"] = floor;
    state.counters["ratio_median"] = door / floor;
    state.counters["peak_kb"] = Median(peak_kb);
    state.counters["empty_peak_kb"] = empty.peak_kb;
    AddReadmeRow("f echomail", {"`barterama --import` of 10,000 new messages of another board into an empty ad file, "
                                "median of " + Figure(imports, 0),
                                Figure(door, 1) + " ms (" + Figure(door * 1000 / kImportMessages, 1) + " µs per message)",
                                Figure(floor, 1) + " ms to open, read and close the same 10,000 files",
                                Ratio(door / floor), "within 2"});
    const double grown_mb = (Median(peak_kb) - empty.peak_kb) / 1024;
    AddReadmeRow("f echomail", {"peak memory (VmHWM) of `barterama --import` of 10,000 messages",
                                Figure(Median(peak_kb) / 1024, 1) + " MB",
                                Figure(empty.peak_kb / 1024, 1) + " MB for an import that finds no message",
                                (grown_mb < 0 ? "" : "+") + Figure(grown_mb, 1) + " MB",
                                "at most 8 MB more than with no message"});
  }
}
BENCHMARK(BM_ImportTenThousandMessages)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A remote caller's configuration and DOOR.SYS, and the network's settings when `network`.
// With `imported` ads, brtr.dat holds that many ads of board 21:1/101 as an import leaves
// them, and (with the network) the ledger knows each of them.
void WriteBoard(const fs::path& dir, bool network, int imported) {
  WriteRemoteSetup(dir);
  if (network) WriteNetSettings(dir, "21:1/100", dir / "area");
  fs::create_directories(dir / "area");
  if (imported == 0) return;
  const std::string today = Today();
  const ftn::FtnAddress from = *ftn::ParseAddress("21:1/101");
  ftn::Ledger ledger;
  std::string records;
  records.reserve(static_cast<std::size_t>(imported) * kRecordSize);
  for (int i = 0; i < imported; ++i) {
    AdRecord ad;
    ad.user = Field("POSTER " + std::to_string(i), AdRecord::kUserWidth);
    ad.date = today;
    ad.category = Field("Category of ad " + std::to_string(i), AdRecord::kCategoryWidth);
    ad.lines[0] = Field("First line of ad " + std::to_string(i), AdRecord::kLineWidth);
    const std::string record = ftn::NetworkAd(ad, from).Bytes();
    records += record;
    ledger.imported[ftn::AdKey{from, static_cast<std::uint32_t>(i + 1)}] = {ftn::RecordDigest(record), today};
  }
  WriteFile(dir / "brtr.dat", records);
  if (network) ledger.Save(WorkDir(dir.string()));
}

// Saves timed in one visit: each from the caller's Y at the preview to the menu prompt that
// follows it (the ad appended to brtr.dat and, with the network, its message written).
std::vector<double> TimeSaves(const fs::path& dir, int saves) {
  ProcessOptions options;
  options.argv = {BARTERAMA_BINARY, "door.cfg"};
  options.work_dir = dir.string();
  options.caller = CallerLine::kPty;
  PtyProcess door(options);
  if (!door.WaitFor(Stream::kCaller, " to continue <--")) throw std::runtime_error("no title");
  door.WriteCaller("\r");
  if (!door.WaitFor(Stream::kCaller, "Enter Choice >>>")) throw std::runtime_error("no menu");
  std::vector<double> times;
  for (int i = 0; i < saves; ++i) {
    door.WriteCaller("A\rBicycle " + std::to_string(i) + "\rRed, three gears.\rCall after six.\r-DONE\r");
    if (!door.WaitFor(Stream::kCaller, "Is this what you want? (Y/n): ")) throw std::runtime_error("no preview");
    door.SkipUnread(Stream::kCaller);
    const auto start = bench::Clock::now();
    door.WriteCaller("Y\r");
    if (!door.WaitFor(Stream::kCaller, "Enter Choice >>>")) throw std::runtime_error("no menu after the save");
    times.push_back(Micros(bench::Clock::now() - start));
    door.ForgetOutput();
  }
  door.WriteCaller("Q\r");
  door.WaitFor(Stream::kCaller, "Now Returning to BBS\r\n");
  door.WaitExit();
  return times;
}

// The least an export adds: one message-sized file written under a work name, flushed to disk
// and linked into place.
double TimeOneMessageWrite(const fs::path& dir, const std::string& bytes, int n) {
  const fs::path work = dir / ("floor" + std::to_string(n) + ".tmp");
  const fs::path final_name = dir / ("floor" + std::to_string(n) + ".msg");
  const auto start = bench::Clock::now();
  const int fd = ::open(work.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0) {
    throw std::runtime_error("cannot write " + work.string());
  }
  ::close(fd);
  if (::link(work.c_str(), final_name.c_str()) != 0) throw std::runtime_error("cannot link " + final_name.string());
  ::unlink(work.c_str());
  return Micros(bench::Clock::now() - start);
}

// A caller's save of an ad with the network on (the ad also exported as a message), beside the
// same saves with no brtrnet.cfg and, in turns, one message-sized file written with fsync; on a
// board with state.range(0) ads imported.
void BM_ExportOnePost(benchmark::State& state) {
  const int saves = static_cast<int>(EnvNumber("BRTR_BENCH_EXPORTS", 20));
  const int imported = static_cast<int>(state.range(0));
  for (auto _ : state) {
    WorkDirectory with_network, without_network;
    WriteBoard(with_network.path(), true, imported);
    WriteBoard(without_network.path(), false, imported);
    SyncTree(with_network.path());
    SyncTree(without_network.path());
    std::vector<double> door_us, plain_us, floor_us;
    std::string message;
    // In turns of a few saves each, so that all three see the same machine.
    for (int done = 0; done < saves; done += 5) {
      const int now = std::min(5, saves - done);
      for (const double t : TimeSaves(with_network.path(), now)) door_us.push_back(t);
      for (const double t : TimeSaves(without_network.path(), now)) plain_us.push_back(t);
      const std::vector<fs::path> exported = MessagesOf(with_network.path() / "area");
      if (exported.size() != static_cast<std::size_t>(done + now)) {
        state.SkipWithError("the saves did not export one message each");
        return;
      }
      message = ReadWholeFile(exported.back());
      for (int i = done; i < done + now; ++i) floor_us.push_back(TimeOneMessageWrite(without_network.path(), message, i));
    }
    state.SetIterationTime(std::accumulate(door_us.begin(), door_us.end(), 0.0) / 1e6);
    const double door = Median(door_us), plain = Median(plain_us), floor = Median(floor_us);
    state.counters["door_median_us"] = door;
    state.counters["plain_median_us"] = plain;
    state.counters["floor_median_us"] = floor;
    AddReadmeRow("f echomail", {"a caller's save of an ad that is also exported as a message, " +
                                    (imported == 0 ? std::string("no ad imported")
                                                   : Figure(imported, 0) + " ads imported (" +
                                                         Figure(static_cast<double>(fs::file_size(with_network.path() / "brtrnet.dat")) / 1e6, 1) +
                                                         " MB of ledger)") +
                                    ", from the Y to the menu prompt, median of " + Figure(saves, 0),
                                Figure(door / 1000, 2) + " ms",
                                Figure(plain / 1000, 2) + " ms for the same save without the network, and " +
                                    Figure(floor / 1000, 2) + " ms to write one message of " +
                                    Figure(static_cast<double>(message.size()), 0) + " bytes (work name, fsync, link)",
                                Ratio(door / (plain + floor)) + " of the two together", "within 1.5"});
  }
}
BENCHMARK(BM_ExportOnePost)->Arg(0)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brtr::test
