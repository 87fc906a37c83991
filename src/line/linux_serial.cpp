// The caller's line on Linux: ports resolved and opened, and the line composed of its parts.
#include "line/linux_serial.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "line/carrier_watch.h"
#include "line/line_input.h"
#include "line/line_setup.h"
#include "line/line_state.h"
#include "line/send_queue.h"
#include "platform/failure.h"

namespace brtr {
namespace {

struct SpeedCode {
  int bps;
  speed_t code;
};

constexpr SpeedCode kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// A whole decimal number: digits only, no sign or blanks, small enough for an int.
std::optional<int> ParseDecimal(std::string_view text) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [last, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc{} || last != end) return std::nullopt;
  return value;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Field `index` of a comma-separated format such as ",E,7,1,CS,DS,CD" (field 0 is before the
// first comma); empty when there are fewer fields.
std::string_view FormatField(std::string_view format, std::size_t index) {
  for (std::size_t i = 0; i < index; ++i) {
    const std::size_t comma = format.find(',');
    if (comma == std::string_view::npos) return {};
    format.remove_prefix(comma + 1);
  }
  return format.substr(0, format.find(','));
}

int DescriptorOf(std::string_view text) {
  const std::optional<int> fd = ParseDecimal(text);
  if (!fd) Fail(failure::kBadFileName);
  return *fd;
}

// A line as the door sees it: what comes in, what goes out, and whether the caller is there.
class LinuxSerialLine final : public SerialLine {
 public:
  explicit LinuxSerialLine(LineSetup setup)
      : setup_(std::move(setup)),
        send_(setup_.write_fd, IsSocket(setup_.write_fd), state_),
        input_(setup_.read_fd, setup_.telnet, setup_.charset, state_, send_),
        carrier_(setup_.read_fd, setup_.modem_lines, state_) {}
  ~LinuxSerialLine() override { Close(); }
  LinuxSerialLine(const LinuxSerialLine&) = delete;
  LinuxSerialLine& operator=(const LinuxSerialLine&) = delete;

  // Looks at the descriptor only when there may be something new: what the last wait saw
  // tells, so a pass of a wait loop costs no system call for a line that is quiet.
  bool HasInput() override {
    if (input_.Buffered()) return true;
    if (state_.Gone() || input_.Quiet() || OutputBacklogged()) return false;
    return input_.Look();
  }

  void Polled(short revents) override {
    carrier_.Polled();
    input_.Polled(revents);
  }

  std::uint8_t ReadByte() override { return input_.ReadByte(); }

  // A UTF-8 caller's text is encoded first; telnet's doubling of 0xFF then works on what goes
  // out (UTF-8 has no 0xFF of its own). The whole piece is still one write.
  void Send(std::string_view bytes) override {
    if (state_.Gone()) return;
    if (setup_.charset == CallerCharset::kUtf8) {
      encoded_.clear();
      AppendUtf8(bytes, encoded_);
      bytes = encoded_;
    }
    std::string escaped;
    if (setup_.telnet && bytes.find('\xff') != std::string_view::npos) {
      escaped.reserve(bytes.size() + 16);
      for (const char c : bytes) {
        escaped.push_back(c);
        if (c == '\xff') escaped.push_back(c);
      }
      bytes = escaped;
    }
    send_.Put(bytes);
    carrier_.LookAgain();
  }

  std::size_t UnsentBytes() const override { return send_.Unsent(); }
  bool OutputBacklogged() const override { return UnsentBytes() >= kUnsentCap; }
  int WriteFd() const override { return state_.closed ? -1 : setup_.write_fd; }

  void PolledOutput(short revents) override {
    if (send_.Polled(revents)) carrier_.LookAgain();
  }

  void DropUnsent() override { send_.Drop(); }

  // A telnet client hears at once how the door wants the line.
  void OfferTelnetOptions() {
    if (setup_.telnet) send_.Put(input_.TelnetOffer());
  }

  bool CarrierPresent() override { return carrier_.Present(input_); }

  // Never fails: the door is leaving, and a line that cannot be put back is left as it is.
  void Close() override {
    if (state_.closed) return;
    send_.Finish();
    state_.closed = true;
    RestoreLine(setup_);
    input_.Clear();
  }

  int PollFd() const override { return state_.closed ? -1 : setup_.read_fd; }
  bool NeedsCarrierPolling() const override { return setup_.modem_lines; }

 private:
  static bool IsSocket(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
  }

  LineSetup setup_;
  LineState state_;
  SendQueue send_;
  LineInput input_;
  CarrierWatch carrier_;
  std::string encoded_;  // a UTF-8 caller's output, kept to reuse its room
};

// The number n of a port name "COMn" (any case, n from 1).
int PortNumber(std::string_view port) {
  if (port.size() < 4 || !EqualsIgnoreCase(port.substr(0, 3), "COM")) Fail(failure::kBadFileName);
  const std::optional<int> number = ParseDecimal(port.substr(3));
  if (!number || *number < 1) Fail(failure::kBadFileName);
  return *number;
}

// The sysop's BRTR_COMn for port n; null when it is not set.
const char* PortVariable(int number, const EnvLookup& lookup) {
  const std::string variable = "BRTR_COM" + std::to_string(number);
  return lookup ? lookup(variable.c_str()) : nullptr;
}

std::string_view WithoutBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') + 1 - first);
}

}  // namespace

LineEndpoint ResolvePort(std::string_view port, const EnvLookup& lookup) {
  const int number = PortNumber(port);
  const char* value = PortVariable(number, lookup);
  LineEndpoint endpoint;
  if (value == nullptr) {
    endpoint.path = "/dev/ttyS" + std::to_string(number - 1);
    return endpoint;
  }
  const std::string_view text = value;
  if (text.empty()) Fail(failure::kBadFileName);
  if (text == "stdio") {
    endpoint.kind = LineEndpoint::Kind::kStdio;
  } else if (text.starts_with("fd:")) {
    endpoint.kind = LineEndpoint::Kind::kDescriptor;
    endpoint.fd = DescriptorOf(text.substr(3));
  } else if (text.starts_with("telnet:")) {
    endpoint.kind = LineEndpoint::Kind::kTelnet;
    endpoint.fd = DescriptorOf(text.substr(7));
  } else {
    endpoint.path = text;
  }
  return endpoint;
}

CallerCharset LineCharset(const EnvLookup& lookup) {
  const char* value = lookup ? lookup("BRTR_CHARSET") : nullptr;
  if (value == nullptr) return CallerCharset::kCp437;
  const std::optional<CallerCharset> charset = CharsetNamed(value);
  if (!charset) Fail(failure::kBadFileName);
  return *charset;
}

LineEndpoint ResolveLine(const LineSettings& settings, const EnvLookup& lookup) {
  if (!settings.handed_over) return ResolvePort(settings.port, lookup);
  if (!settings.port.empty() && PortVariable(PortNumber(settings.port), lookup) != nullptr) {
    return ResolvePort(settings.port, lookup);
  }
  LineEndpoint endpoint;
  endpoint.kind = settings.handed_over->kind == HandedOverLine::Kind::kTelnet ? LineEndpoint::Kind::kTelnet
                                                                               : LineEndpoint::Kind::kTerminal;
  endpoint.fd = DescriptorOf(WithoutBlanks(settings.handed_over->handle));
  return endpoint;
}

unsigned long long LineSpeed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) Fail(failure::kBadFileName);
  text = text.substr(first, text.find_last_not_of(' ') + 1 - first);
  unsigned long long bps = 0;
  const char* end = text.data() + text.size();
  const auto [last, ec] = std::from_chars(text.data(), end, bps);
  if (text.front() < '0' || text.front() > '9' || last != end) Fail(failure::kBadFileName);
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<unsigned long long>::max();
  if (ec != std::errc{} || bps == 0) Fail(failure::kBadFileName);
  return bps;
}

bool SetLineTermios(::termios& t, const LineSettings& settings) {
  const unsigned long long bps = LineSpeed(settings.speed);
  const SpeedCode* speed = nullptr;
  for (const SpeedCode& s : kSpeeds) {
    if (static_cast<unsigned long long>(s.bps) == bps) speed = &s;
  }

  const bool seven_even = EqualsIgnoreCase(FormatField(settings.format, 1), "E") &&
                          FormatField(settings.format, 2) == "7";
  ::cfmakeraw(&t);
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL);
  t.c_cflag |= CLOCAL | CREAD | (seven_even ? (CS7 | PARENB) : CS8);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (speed == nullptr) return false;
  if (::cfsetispeed(&t, speed->code) != 0 || ::cfsetospeed(&t, speed->code) != 0) {
    FailFromErrno(errno);
  }
  return true;
}

std::vector<int> OpenDescriptors() {
  std::vector<int> open;
  // The listing's own descriptor is the one thing in it that was not open before.
  if (DIR* listing = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
      const std::optional<int> fd = ParseDecimal(entry->d_name);
      if (fd && *fd != own) open.push_back(*fd);
    }
    ::closedir(listing);
  } else {
    // No /proc: the descriptors a BBS hands over are low numbers.
    constexpr int kLowDescriptors = 1024;
    for (int fd = 0; fd < kLowDescriptors; ++fd)
      if (::fcntl(fd, F_GETFD) != -1) open.push_back(fd);
  }
  std::sort(open.begin(), open.end());
  return open;
}

LinuxSerialPorts::LinuxSerialPorts(EnvLookup lookup, std::optional<std::vector<int>> open_at_start)
    : lookup_(std::move(lookup)), open_at_start_(std::move(open_at_start)) {}

std::unique_ptr<SerialLine> LinuxSerialPorts::Open(const LineSettings& settings) {
  const LineEndpoint endpoint = ResolveLine(settings, lookup_);
  try {
    return OpenEndpoint(endpoint, settings);
  } catch (DoorFailure& failed) {
    const bool handed_over = endpoint.kind != LineEndpoint::Kind::kDevice && endpoint.kind != LineEndpoint::Kind::kStdio;
    NamePath(failed, handed_over ? "descriptor " + std::to_string(endpoint.fd)
                     : endpoint.kind == LineEndpoint::Kind::kStdio ? std::string("standard input and output")
                                                                   : endpoint.path);
    throw;
  }
}

std::unique_ptr<SerialLine> LinuxSerialPorts::OpenEndpoint(const LineEndpoint& endpoint, const LineSettings& settings) {
  const CallerCharset charset = LineCharset(lookup_);
  auto line = std::make_unique<LinuxSerialLine>(SetUpLine(endpoint, settings, charset, open_at_start_));
  line->OfferTelnetOptions();
  return line;
}

}  // namespace brtr
