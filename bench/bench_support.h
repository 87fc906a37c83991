// What the benchmarks share: settings from the environment, medians and means, work
// directories of their own, and the README's table of figures that a run prints at its end.
#ifndef BARTERAMA_BENCH_BENCH_SUPPORT_H_
#define BARTERAMA_BENCH_BENCH_SUPPORT_H_

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace brtr::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A positive number from the environment, or `fallback` where it is unset or not positive.
inline double EnvNumber(const char* name, double fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  const double value = std::strtod(text, nullptr);
  return value > 0 ? value : fallback;
}

inline double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }
inline double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline double Mean(const std::vector<double>& values) {
  return values.empty() ? 0 : std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

inline void WriteFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// `text` cut or blank-filled to `width`, as a fixed field of a record.
inline std::string Field(std::string_view text, std::size_t width) {
  std::string field(text.substr(0, width));
  field.resize(width, ' ');
  return field;
}

// Today's date as the ad file writes it, mm-dd-yyyy.
inline std::string Today() {
  const std::time_t now = std::time(nullptr);
  char text[16];
  std::strftime(text, sizeof text, "%m-%d-%Y", std::localtime(&now));
  return text;
}

// A remote caller's configuration and DOOR.SYS (COM1, ANSI, 45 minutes) in `dir`.
inline void WriteRemoteSetup(const fs::path& dir) {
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

// A fresh work directory for one measurement (below BRTR_BENCH_DIR, or the system's temporary
// directory), removed afterwards.
class WorkDirectory {
 public:
  WorkDirectory() {
    const char* base = std::getenv("BRTR_BENCH_DIR");
    const fs::path root = base != nullptr && *base != '\0' ? fs::path(base) : fs::temp_directory_path();
    std::random_device random;
    do {
      path_ = root / ("barterama-bench-" + std::to_string(random()));
    } while (!fs::create_directory(path_));
  }
  WorkDirectory(const WorkDirectory&) = delete;
  WorkDirectory& operator=(const WorkDirectory&) = delete;
  ~WorkDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The README's table of figures, one row per measurement, printed when the run ends.
struct ReadmeRow {
  std::string what, door, beside, ratio, goal;
};

// The rows by a key that keeps the README's order.
inline std::map<std::string, ReadmeRow>& ReadmeRows() {
  static std::map<std::string, ReadmeRow> rows;
  return rows;
}

// Adds a row after all added so far under keys that start with `group`.
inline void AddReadmeRow(const std::string& group, ReadmeRow row) {
  std::size_t n = 0;
  for (const auto& entry : ReadmeRows()) n += entry.first.rfind(group, 0) == 0 ? 1 : 0;
  char key[32];
  std::snprintf(key, sizeof key, " %04zu", n);
  ReadmeRows()[group + key] = std::move(row);
}

// A number with `decimals` decimals, thousands apart with commas as the README writes them.
inline std::string Figure(double value, int decimals = 0) {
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

inline std::string Ratio(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

inline void PrintReadmeTable() {
  if (ReadmeRows().empty()) return;
  std::printf("\n| what | the door | beside it | ratio | goal |\n|---|---|---|---|---|\n");
  for (const auto& [key, row] : ReadmeRows())
    std::printf("| %s | %s | %s | %s | %s |\n", row.what.c_str(), row.door.c_str(), row.beside.c_str(),
                row.ratio.c_str(), row.goal.c_str());
}

}  // namespace brtr::bench

#endif  // BARTERAMA_BENCH_BENCH_SUPPORT_H_
