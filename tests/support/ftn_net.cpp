// A three-board FTN net of binkd and crashmail on loopback, started and stopped by the test.
#include "support/ftn_net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace brtr::test {
namespace {

namespace fs = std::filesystem;

// crashmail keeps area paths in buffers of 80 characters and cuts longer ones silently.
constexpr std::size_t kLongestAreaPath = 79;
// Text fields of 36 + 36 + 72 + 20 = 164 bytes, then thirteen 16-bit words of 26 bytes.
constexpr std::size_t kHeaderSize = 190;

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as an empty string, not as an error; ReadStoredMessage then
// takes it as too short and returns nothing.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A loopback port nobody listens on now (bound to port 0 and let go again).
int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(fd);
  if (!bound) throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
  return ntohs(address.sin_port);
}

// zone:net/node as crashmail's NODE, AKA and EXPORT lines want it: with its point.
std::string Full(const std::string& address) { return address + ".0"; }

// The packet password of two linked boards (at most 8 characters), and their session password.
std::string PacketPassword(const FtnBoard& one, const FtnBoard& other) {
  // Ordering the names makes both ends of a link compute the same password: a with b and b with a
  // both give "pkab".
  return "pk" + std::min(one.name, other.name) + std::max(one.name, other.name);
}
std::string SessionPassword(const FtnBoard& one, const FtnBoard& other) {
  return "ss" + std::min(one.name, other.name) + std::max(one.name, other.name);
}

// Keeps at most width - 1 characters and fills the rest with NULs, so the field ends in a NUL and
// later offsets hold: 40 characters in a field of 36 are cut to 35 and one NUL.
void PutField(std::string& bytes, const std::string& text, std::size_t width) {
  std::string field = text.substr(0, width - 1);
  field.resize(width, '\0');
  bytes += field;
}

// Low byte first, whatever the machine's own order: 0x0108 is written as 08 01. WordAt is the
// reverse.
void PutWord(std::string& bytes, std::uint16_t value) {
  bytes += static_cast<char>(value & 0xff);
  bytes += static_cast<char>(value >> 8);
}

// Text up to the first NUL; a field without one is taken at its full width, since find then gives
// npos.
std::string FieldAt(const std::string& bytes, std::size_t at, std::size_t width) {
  const std::string field = bytes.substr(at, width);
  return field.substr(0, field.find('\0'));
}

// The casts to unsigned char keep a byte of 0x80 or more from sign-extending over the other half.
// The caller makes sure that both bytes exist.
std::uint16_t WordAt(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::vector<fs::path> NumberedMessages(const fs::path& dir) {
  std::vector<std::pair<long, fs::path>> found;
  std::error_code error;
  // With the error code, a directory that cannot be opened gives an empty list instead of an
  // exception.
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    // At least five characters leave one or more before ".msg", so stol below never gets an empty
    // string.
    if (name.size() < 5 || !name.ends_with(".msg")) continue;
    const std::string digits = name.substr(0, name.size() - 4);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const long number = std::stol(digits);
    if (number >= 2) found.emplace_back(number, entry.path());
  }
  // The pairs sort by number first, so 10.msg comes after 9.msg, which sorting by name would
  // reverse.
  std::sort(found.begin(), found.end());
  std::vector<fs::path> paths;
  for (auto& [number, path] : found) paths.push_back(path);
  return paths;
}

}  // namespace

std::string MissingFtnPrograms() {
  std::string missing;
  for (const char* program : {kBinkd, kCrashmail, kCrashwrite, kTimeout}) {
    if (::access(program, X_OK) != 0) missing += std::string(missing.empty() ? "" : ", ") + program;
  }
  return missing;
}

// The order of fields and words here is the layout ReadStoredMessage reads by fixed offsets, so
// the two must change together. The words start at 164, right after the text fields.
std::string StoredMessageBytes(const StoredMessage& m) {
  std::string bytes;
  PutField(bytes, m.from, 36);
  PutField(bytes, m.to, 36);
  PutField(bytes, m.subject, 72);
  PutField(bytes, m.date_time, 20);
  // times read, destination node, origin node, cost, origin net, destination net, destination
  // zone, origin zone, destination point, origin point, reply to, attributes, next reply
  for (const std::uint16_t word : {std::uint16_t{0}, m.dest_node, m.orig_node, std::uint16_t{0}, m.orig_net,
                                   m.dest_net, m.dest_zone, m.orig_zone, m.dest_point, m.orig_point,
                                   std::uint16_t{0}, m.attributes, std::uint16_t{0}}) {
    PutWord(bytes, word);
  }
  return bytes + m.text + '\0';
}

std::optional<StoredMessage> ReadStoredMessage(const fs::path& path) {
  const std::string bytes = ReadText(path);
  // A file of exactly 190 bytes passes and gives a message with empty text.
  if (bytes.size() < kHeaderSize) return std::nullopt;
  StoredMessage m;
  m.from = FieldAt(bytes, 0, 36);
  m.to = FieldAt(bytes, 36, 36);
  m.subject = FieldAt(bytes, 72, 72);
  m.date_time = FieldAt(bytes, 144, 20);
  // Each word lies at 164 plus twice its place in the writer's list: the destination node is
  // second, so 164 + 2 = 166. The gaps at 164, 170, 184 and 188 are words that are written as zero
  // and not read back.
  m.dest_node = WordAt(bytes, 166);
  m.orig_node = WordAt(bytes, 168);
  m.orig_net = WordAt(bytes, 172);
  m.dest_net = WordAt(bytes, 174);
  m.dest_zone = WordAt(bytes, 176);
  m.orig_zone = WordAt(bytes, 178);
  m.dest_point = WordAt(bytes, 180);
  m.orig_point = WordAt(bytes, 182);
  m.attributes = WordAt(bytes, 186);
  m.text = bytes.substr(kHeaderSize);
  m.text = m.text.substr(0, m.text.find('\0'));
  return m;
}

std::vector<fs::path> FtnBoard::Messages() const { return NumberedMessages(Area()); }
std::vector<fs::path> FtnBoard::BadMessages() const { return NumberedMessages(BadArea()); }

ProgramRun RunProgram(const std::vector<std::string>& argv, const fs::path& dir, int timeout_seconds) {
  ProcessOptions options;
  // As a board's event runs it: no caller's line named (the door's log keeps standard error
  // for the sysop only when no BRTR_COMn is stdio).
  options.argv = {kTimeout, std::to_string(timeout_seconds), "/usr/bin/env", "-u", "BRTR_COM1"};
  // The whole line is timeout, env, then the program. env replaces itself with the program, so the
  // signal timeout sends when time is up reaches the program itself.
  options.argv.insert(options.argv.end(), argv.begin(), argv.end());
  options.work_dir = dir.string();
  options.caller = CallerLine::kStdio;
  PtyProcess program(options);
  ProgramRun run;
  // Waits five seconds longer than timeout does, so that timeout normally ends a hanging program
  // first and the run still has an exit status to report.
  run.status = program.WaitExit(std::chrono::seconds(timeout_seconds + 5));
  run.out = program.Output(Stream::kCaller);
  run.err = program.Output(Stream::kErrors);
  return run;
}

FtnNet::FtnNet(const fs::path& root) : root_(root) {
  // Sized once, before any address is taken: the links below point into this vector, and growing
  // it later would leave them dangling.
  boards_.resize(3);
  const char* const addresses[] = {"21:1/100", "21:1/101", "21:1/102"};
  for (std::size_t i = 0; i < boards_.size(); ++i) {
    boards_[i].name = std::string(1, static_cast<char>('a' + i));
    boards_[i].address = addresses[i];
  }
  boards_[0].links = {&boards_[1]};
  boards_[1].links = {&boards_[0], &boards_[2]};
  boards_[2].links = {&boards_[1]};
  for (FtnBoard& board : boards_) {
    board.dir = root_ / board.name;
    // FreeLoopbackPort lets go of each port, so the kernel may hand out the same one for the next
    // board. The count includes the board itself, hence more than 1 means a clash.
    do {
      board.port = FreeLoopbackPort();
    } while (std::count_if(boards_.begin(), boards_.end(), [&](const FtnBoard& b) { return b.port == board.port; }) > 1);
    if (board.Area().string().size() > kLongestAreaPath) {
      throw std::runtime_error("area path too long for crashmail: " + board.Area().string());
    }
    for (const fs::path& sub : {board.Inbound(), board.Outbound(), board.Area(), board.BadArea(), board.DoorDir(),
                                board.dir / "insecure", board.dir / "tmp-in", board.dir / "tmp",
                                board.dir / "packets", board.dir / "create"}) {
      fs::create_directories(sub);
    }
  }
  // A second loop, because a board's binkd settings name the ports of its links: board a's file
  // needs b's port, which is not picked until b's turn above. The directories the files go into
  // must exist by now as well.
  for (const FtnBoard& board : boards_) WriteSettings(board);
}

// What Stop reports is dropped here; a test that wants to know calls Stop itself first, after
// which this call finds no servers and does nothing.
FtnNet::~FtnNet() { Stop(); }

// Writes the crashmail, binkd and door settings whole from the boards' current fields, so it can
// be called again after a port has changed.
void FtnNet::WriteSettings(const FtnBoard& board) const {
  const std::string d = board.dir.string();
  std::ostringstream prefs;
  prefs << "SYSOP \"Sysop " << board.name << "\"\n"
        << "LOGFILE \"" << d << "/crashmail.log\"\n"
        << "LOGLEVEL 3\n"
        << "STATSFILE \"" << d << "/crashmail.stats\"\n"
        << "DUPEFILE \"" << d << "/dupes\" 10000\n"
        << "DUPEMODE KILL\n"
        << "DEFAULTZONE 21\n"
        << "INBOUND \"" << d << "/in\"\n"
        << "OUTBOUND \"" << d << "/out\"\n"
        << "TEMPDIR \"" << d << "/tmp\"\n"
        << "CREATEPKTDIR \"" << d << "/create\"\n"
        << "PACKETDIR \"" << d << "/packets\"\n"
        << "IMPORTSEENBY\nCHECKSEENBY\nMSG_HIGHWATER\n"
        << "AKA " << Full(board.address) << "\n";
  // "": no packer; the packet goes out as it is, listed in the .flo.
  for (const FtnBoard* link : board.links) {
    prefs << "NODE " << Full(link->address) << " \"\" \"" << PacketPassword(board, *link) << "\"\n";
  }
  prefs << "AREA \"BAD\" " << Full(board.address) << " MSG \"" << board.BadArea().string() << "\"\n"
        << "AREA \"BARTERAMA\" " << Full(board.address) << " MSG \"" << board.Area().string() << "\"\n"
        << "EXPORT";
  for (const FtnBoard* link : board.links) prefs << " " << Full(link->address);
  prefs << "\n";
  WriteText(board.Prefs(), prefs.str());

  std::ostringstream binkd;
  binkd << "domain fidonet " << d << "/out 21\n"
        << "address " << board.address << "@fidonet\n"
        << "sysname \"Board " << board.name << "\"\nsysop \"Sysop " << board.name << "\"\n"
        << "location \"Loopback\"\nnodeinfo 115200,TCP,BINKP\n"
        << "listen 127.0.0.1:" << board.port << "\n"
        << "inbound " << d << "/in\n"
        << "inbound-nonsecure " << d << "/insecure\n"
        << "temp-inbound " << d << "/tmp-in\n"
        << "log " << d << "/binkd.log\nloglevel 4\n"
        // The server says on standard error when it listens.
        << "conlog 3\n";
  for (const FtnBoard* link : board.links) {
    binkd << "node " << link->address << "@fidonet 127.0.0.1:" << link->port << " " << SessionPassword(board, *link)
          << "\n";
  }
  WriteText(board.BinkdConfig(), binkd.str());

  // Messages names the same directory as crashmail's AREA line above, so the door and crashmail
  // work on one message base.
  WriteText(board.DoorPath("brtrnet.cfg"), "# The board's echomail area\nArea      BARTERAMA\nAddress   " +
                                               board.address + "\nOrigin    Board " + board.name +
                                               " of the test net\nMessages  " + board.Area().string() + "\n");
}

// Stops at the first board that fails; servers already listening stay in servers_ until Stop or
// the destructor ends them.
std::string FtnNet::Start() {
  for (FtnBoard& board : boards_) {
    // A port found free may be taken again before binkd binds it (by a connection of another
    // test); binkd then ends, and the board gets another port.
    for (int attempt = 1;; ++attempt) {
      ProcessOptions options;
      options.argv = {kBinkd, "-s", board.BinkdConfig().string()};
      options.work_dir = board.dir.string();
      options.caller = CallerLine::kStdio;
      auto server = std::make_unique<PtyProcess>(options);
      const std::string listening = "listen on 127.0.0.1:" + std::to_string(board.port);
      // Waiting for the line with this board's own port, not just for the process, means a poll
      // made after Start finds the server ready.
      if (server->WaitFor(Stream::kErrors, listening)) {
        servers_.push_back(std::move(server));
        break;
      }
      const std::string said = server->Output(Stream::kErrors) + server->Output(Stream::kCaller);
      // Only a server that has ended and named the taken address is worth another port. One that
      // is still running, ended for another reason or failed for the fifth time is reported with
      // its output.
      if (!server->Ended() || said.find("Address already in use") == std::string::npos || attempt == 5) {
        return "binkd of board " + board.name + " does not listen on port " + std::to_string(board.port) + ":\n" +
               said;
      }
      board.port = FreeLoopbackPort();
      // All boards are rewritten, since the neighbours' node lines carry this port too. Servers
      // already running need no restart for it: each poll starts a binkd of its own, which reads
      // the new file.
      for (const FtnBoard& each : boards_) WriteSettings(each);
    }
  }
  return "";
}

std::string FtnNet::Stop() {
  std::string trouble;
  for (std::unique_ptr<PtyProcess>& server : servers_) {
    if (!server->Ended()) {
      // The server and its session children share the process group that the server leads.
      ::kill(-server->Pid(), SIGTERM);
      // The wait gives the server time to end on SIGTERM before the SIGKILL below takes whatever
      // is left of the group.
      const ExitStatus status = server->WaitExit(std::chrono::seconds(5));
      if (status.timed_out) trouble += "a binkd server did not end on SIGTERM\n";
    }
    // Whatever of its group is left dies with it; none left is ESRCH.
    ::kill(-server->Pid(), SIGKILL);
  }
  // Leaves nothing for a second Stop to signal, so calling it again returns an empty string.
  servers_.clear();
  return trouble;
}

std::vector<int> FtnNet::ServerPids() const {
  std::vector<int> pids;
  for (const auto& server : servers_) {
    if (!server->Ended()) pids.push_back(server->Pid());
  }
  return pids;
}

std::string FtnNet::Run(const std::string& what, const std::vector<std::string>& argv, const FtnBoard& board) {
  const ProgramRun run = RunProgram(argv, board.dir);
  // Logged before the status is looked at, so the output of successful steps is there too when a
  // later one fails.
  log_ += "== " + what + " on " + board.name + ": " + run.out + run.err;
  if (run.status == ExitedWith(0)) return "";
  std::ostringstream trouble;
  trouble << what << " on board " << board.name << " ended with " << run.status << ":\n" << run.out << run.err;
  return trouble.str();
}

std::string FtnNet::Scan(FtnBoard& board) {
  return Run("crashmail SCAN", {kCrashmail, "SETTINGS", board.Prefs().string(), "SCAN"}, board);
}

// A clean exit is not enough: any file still in the inbound afterwards counts as trouble, because
// it was not taken in. Each one is named.
std::string FtnNet::Toss(FtnBoard& board) {
  std::string trouble = Run("crashmail TOSS", {kCrashmail, "SETTINGS", board.Prefs().string(), "TOSS"}, board);
  if (!trouble.empty()) return trouble;
  for (const fs::directory_entry& entry : fs::directory_iterator(board.Inbound())) {
    trouble += "left in the inbound of board " + board.name + ": " + entry.path().filename().string() + "\n";
  }
  return trouble;
}

std::string FtnNet::Poll(FtnBoard& from, FtnBoard& to) {
  std::string trouble = Run("binkd poll of " + to.name,
                            {kBinkd, "-p", "-P", to.address + "@fidonet", from.BinkdConfig().string()}, from);
  if (!trouble.empty()) return trouble;
  // binkd's outbound names a node by its net and node in hexadecimal (zone 21 is the default's).
  const std::string node = to.address.substr(to.address.find('/') + 1);
  // Cuts the net out between colon and slash: in "21:1/102" the colon is at 2 and the slash at 4,
  // so one character, "1", is taken.
  const std::string net = to.address.substr(to.address.find(':') + 1, to.address.find('/') - to.address.find(':') - 1);
  char base[16];
  // Four hexadecimal digits each for net and node: 21:1/100 gives 00010064, since 100 is 0x64.
  std::snprintf(base, sizeof base, "%04x%04x", std::stoi(net), std::stoi(node));
  for (const fs::directory_entry& entry : fs::directory_iterator(from.Outbound())) {
    // Comparing the stem catches queue files of this node whatever their extension; empty ones do
    // not count as mail left behind.
    if (entry.path().stem() == base && entry.file_size() > 0) {
      trouble += "still queued on board " + from.name + " for " + to.name + ": " + entry.path().string() + "\n";
    }
  }
  // The exit status was 0, so the reason for a failed session has to come from the polling board's
  // own binkd log.
  if (!trouble.empty()) trouble += ReadText(from.dir / "binkd.log");
  return trouble;
}

// Each step needs the one before: Scan packs what Poll sends, and Toss takes in what Poll
// delivered, so the first trouble ends the hop. Mail from a to c takes two hops, a to b and then b
// to c.
std::string FtnNet::Hop(FtnBoard& from, FtnBoard& to) {
  std::string trouble = Scan(from);
  if (trouble.empty()) trouble = Poll(from, to);
  if (trouble.empty()) trouble = Toss(to);
  return trouble;
}

}  // namespace brtr::test
