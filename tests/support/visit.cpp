// A whole visit in-process: a Door on the in-memory platform over a fresh temporary directory.
#include "support/visit.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace brtr::test {

// mkdtemp writes the name it chose over the X's in `pattern`, so the path is taken only after it
// succeeds.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "barterama-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

// Overlapping matches count, since the search resumes one character on: "aa" stands twice in
// "aaa".
int CountOf(const std::string& text, const std::string& piece) {
  int n = 0;
  for (auto p = text.find(piece); p != std::string::npos; p = text.find(piece, p + 1)) ++n;
  return n;
}

std::string Answers(const std::vector<std::string>& answers) {
  std::string keys;
  for (const auto& a : answers) keys += a + "\r";
  return keys;
}

std::string CrLfLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

// The file's order is not the parameters' order: port_speed goes on the last line, after both
// bulletins.
std::string ConfigText(const std::string& bbs_name, const std::string& drop_path,
                       const std::string& bbs_type, const std::string& port_speed,
                       const std::string& bulletin, const std::string& ansi_bulletin) {
  return CrLfLines({bbs_name, "ignored", "ignored", drop_path, bbs_type, bulletin, ansi_bulletin, port_speed});
}

// Lines are numbered from 1 to 52; `at` throws for any other number. Lines not named stay empty,
// and a number given twice keeps its last text.
std::string DoorSysText(const std::vector<std::pair<int, std::string>>& lines) {
  std::vector<std::string> all(52);
  for (const auto& [n, text] : lines) all.at(n - 1) = text;
  return CrLfLines(all);
}

std::string RemoteDoorSys(const std::string& name, const std::string& minutes, const std::string& graphics) {
  return DoorSysText({{1, "COM1:"}, {2, "2400"}, {3, "8"}, {10, name}, {11, "Springfield, IL"},
                      {14, "SECRET"}, {19, minutes}, {20, graphics}});
}

std::string Door32Sys::Text() const {
  return CrLfLines({type, handle, speed, software, record, real_name, alias, security, minutes, emulation, node});
}

// The sysop is built on the door and the door is then given the sysop, so each refers to the
// other.
Visit::Visit()
    : door(std::make_unique<Door>(host.platform(), dir_.path())), sysop(std::make_unique<Sysop>(*door)) {
  door->SetSysop(sysop.get());
}

// The door goes first because it holds a pointer to the sysop. Left to the members' order, the
// sysop would be destroyed first.
Visit::~Visit() {
  door.reset();
  sysop.reset();
}

void Visit::WriteFile(const std::string& name, const std::string& bytes) const {
  std::ofstream out(Path(name), std::ios::binary);
  out << bytes;
}

// A file that cannot be opened reads as an empty string; use FileExists to tell the two apart.
std::string Visit::ReadFile(const std::string& name) const {
  std::ifstream in(Path(name), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Visit::FileExists(const std::string& name) const { return std::filesystem::exists(Path(name)); }

void Visit::SetUpRemote(const std::string& door_sys, const std::string& bbs_name) {
  WriteFile("door.cfg", ConfigText(bbs_name, Path("DOOR.SYS"), "DOOR.SYS", "19200"));
  WriteFile("DOOR.SYS", door_sys);
}

VisitEnd Visit::Run(const std::string& argument, const Door::Activities& activities) {
  return door->Run(argument, activities);
}

void Visit::MakeRemote(bool ansi, bool line_feeds) {
  door->Caller.ComPort = "COM1";
  door->Config.PortSpeed = "2400";
  door->OpenSerialLine();
  if (ansi) door->Term.EnableAnsi();
  door->Term.SendLineFeeds = line_feeds;
}

// Only EndOfVisit is caught; any other exception reaches the test. An empty result means the step
// returned normally.
std::optional<VisitEnd> Visit::Step(const std::function<void()>& step) {
  try {
    step();
  } catch (const EndOfVisit& ended) {
    return ended.why;
  }
  return std::nullopt;
}

std::string Visit::Row(int row) const {
  std::string text = host.screen.RowText(row);
  // On an all-blank row the search gives npos, and npos + 1 wraps to 0, so the whole text goes.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace brtr::test
