// A copy of a built program where any user may run it. A test that runs the door as another
// user cannot use the build tree's binary when the tree lies below a directory only its owner
// may enter (a clone in a fresh `mktemp -d`).
#ifndef BARTERAMA_TESTS_SUPPORT_BINARY_FOR_ANYONE_H_
#define BARTERAMA_TESTS_SUPPORT_BINARY_FOR_ANYONE_H_

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>

namespace brtr::test {

// The path of a copy of `binary`, made once per test program in a directory of its own that
// anyone may enter, and removed when the test program ends.
inline std::string BinaryForAnyone(const std::string& binary) {
  struct Copies {
    std::filesystem::path dir;
    std::map<std::string, std::string> made;
    ~Copies() {
      std::error_code ignored;
      if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
  };
  static Copies copies;
  if (const auto found = copies.made.find(binary); found != copies.made.end()) return found->second;
  if (copies.dir.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "barterama-bin-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr || ::chmod(pattern.c_str(), 0755) != 0)
      throw std::runtime_error("no directory for a copy of " + binary);
    copies.dir = pattern;
  }
  const std::filesystem::path copy =
      copies.dir / (std::to_string(copies.made.size()) + "-" + std::filesystem::path(binary).filename().string());
  std::filesystem::copy_file(binary, copy);
  if (::chmod(copy.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + copy.string() + " runnable");
  return copies.made[binary] = copy.string();
}

}  // namespace brtr::test

#endif  // BARTERAMA_TESTS_SUPPORT_BINARY_FOR_ANYONE_H_
