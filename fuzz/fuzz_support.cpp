// What the fuzz targets share: their scratch directory and the checks that stop a run.
#include "fuzz_support.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace brtr::fuzz {
namespace {

std::string MakeDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "barterama-fuzz-XXXXXX").string();
  // mkdtemp fills in the six X's inside the string's own buffer, so `pattern` then holds the real
  // path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  return pattern;
}

// Removed when the run ends normally; a crashed run leaves it for a look.
struct Directory {
  std::string path = MakeDirectory();
  ~Directory() {
    std::error_code ignored;
    // The error_code form reports a failure instead of throwing, as an exception leaving a
    // destructor would end the process.
    std::filesystem::remove_all(path, ignored);
  }
};

Directory& TheDirectory() {
  // Made at the first call and shared by every later one, so all the file helpers work in the same
  // directory.
  static Directory directory;
  return directory;
}

std::string PathOf(const std::string& name) { return TheDirectory().path + "/" + name; }

}  // namespace

const std::string& Scratch::Fresh() {
  const std::string& path = TheDirectory().path;
  // Only the contents go, subdirectories included; the directory stays, so its path holds for the
  // whole run.
  for (const auto& entry : std::filesystem::directory_iterator(path)) std::filesystem::remove_all(entry.path());
  return path;
}

void Scratch::Write(const std::string& name, std::string_view bytes) {
  std::ofstream out(PathOf(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream failed, so it stops the run here too.
  if (!out) Broken("the scratch file is written", __FILE__, __LINE__);
}

std::string Scratch::Read(const std::string& name) {
  std::ifstream in(PathOf(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string line(text.substr(0, end));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    // With no LF left, substr has already taken the whole rest. "a\r\nb" gives "a" and "b"; "a\n"
    // gives just "a", as nothing remains after the LF.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool Scratch::Exists(const std::string& name) { return std::filesystem::exists(PathOf(name)); }

}  // namespace brtr::fuzz
