// What the fuzz targets share: a scratch directory for the files a target writes, and checks
// that stop the run with a message when an invariant breaks.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace brtr::fuzz {

// A directory of this process's own, made once and emptied before every input.
class Scratch {
 public:
  // The directory, empty.
  static const std::string& Fresh();
  // Writes `bytes` as the file `name` in the directory.
  static void Write(const std::string& name, std::string_view bytes);
  // The bytes of the file `name` in the directory; "" when there is none.
  static std::string Read(const std::string& name);
  static bool Exists(const std::string& name);
};

// The lines of a text file as the door reads them: LF ends a line, a CR before it goes, and a
// last line without a line end still counts.
std::vector<std::string> Lines(std::string_view text);

// An invariant broken: libFuzzer takes the abort as a crash and keeps the input.
[[noreturn]] inline void Broken(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
  std::abort();
}

}  // namespace brtr::fuzz

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::brtr::fuzz::Broken(#condition, __FILE__, __LINE__))
