// The caller's line on Linux: ports resolved, ttys set raw, reads and writes, carrier and hang-ups.
#include "line/linux_serial.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "platform/failure.h"
#include "line/telnet.h"
#include "platform/termination.h"
#include "line/tty_speed.h"

namespace brtr {
namespace {

// The most a single read takes in; reads are whole chunks, never a byte per system call.
constexpr std::size_t kReadChunk = 4096;
// Unsent output beyond this is a backlog: the door waits for the line before it sends or
// reads more, so a caller who reads nothing costs no more memory than this and a screen.
constexpr std::size_t kUnsentCap = 64 * 1024;
// How long closing the line waits for a caller to take the rest of the output.
constexpr long long kLastOutputMs = 1000;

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

void RequireOpenDescriptor(int fd) {
  if (::fcntl(fd, F_GETFD) == -1) Fail(failure::kBadFileName);
}

// Errors that mean the other end of the line has gone away.
bool IsHangUpError(int err) {
  return err == EPIPE || err == EIO || err == ECONNRESET || err == ENXIO || err == ENOTCONN ||
         err == ETIMEDOUT;
}

long long MonotonicMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// How an opened line is wired; filled in by LinuxSerialPorts::Open.
struct LineSetup {
  int read_fd = -1;
  int write_fd = -1;
  bool close_fd = false;  // the door opened it, or the BBS handed it over for good
  bool telnet = false;
  CallerCharset charset = CallerCharset::kCp437;
  bool modem_lines = false;
  std::optional<termios> saved_termios;           // an inherited tty, put back at Close
  std::optional<unsigned long long> saved_speed;  // and its rate, which termios alone may not carry
  std::vector<std::pair<int, int>> saved_fd_flags;  // stdio descriptors, put back at Close
  std::optional<int> saved_status_flags;            // the write descriptor's O_NONBLOCK, put back at Close
  std::optional<int> saved_nodelay;                 // a TCP socket's TCP_NODELAY, put back at Close
};

class LinuxSerialLine final : public SerialLine {
 public:
  explicit LinuxSerialLine(LineSetup setup) : setup_(std::move(setup)) {
    struct stat st {};
    socket_ = ::fstat(setup_.write_fd, &st) == 0 && S_ISSOCK(st.st_mode);
  }
  ~LinuxSerialLine() override { Close(); }
  LinuxSerialLine(const LinuxSerialLine&) = delete;
  LinuxSerialLine& operator=(const LinuxSerialLine&) = delete;

  // Looks at the descriptor only when there may be something new: what the last wait saw
  // tells, so a pass of a wait loop costs no system call for a line that is quiet.
  bool HasInput() override {
    if (pos_ < buffer_.size()) return true;
    if (closed_ || hung_up_ || input_ == Input::kQuiet || OutputBacklogged()) return false;
    TakeIn(input_ == Input::kReady);
    return pos_ < buffer_.size();
  }

  void Polled(short revents) override {
    // The wait has seen the line after the last send: that needs no look of its own.
    look_after_send_ = false;
    modem_look_due_ = true;
    if ((revents & POLLNVAL) != 0 || ((revents & (POLLHUP | POLLERR)) != 0 && (revents & POLLIN) == 0)) {
      hung_up_ = true;
    }
    // Hung up with bytes still to read: they are the caller's, the end of file after them ends it.
    if ((revents & (POLLHUP | POLLERR)) != 0) hang_up_seen_ = true;
    input_ = (revents & (POLLIN | POLLHUP | POLLERR)) != 0 ? Input::kReady : Input::kQuiet;
  }

  std::uint8_t ReadByte() override {
    assert(pos_ < buffer_.size());
    if (pos_ >= buffer_.size()) return 0;
    const auto byte = static_cast<std::uint8_t>(buffer_[pos_++]);
    if (pos_ == buffer_.size()) {
      buffer_.clear();
      pos_ = 0;
    }
    return byte;
  }

  // A UTF-8 caller's text is encoded first; telnet's doubling of 0xFF then works on what goes
  // out (UTF-8 has no 0xFF of its own). The whole piece is still one write.
  void Send(std::string_view bytes) override {
    if (closed_ || hung_up_) return;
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
    Put(bytes);
    look_after_send_ = true;
  }

  std::size_t UnsentBytes() const override { return closed_ || hung_up_ ? 0 : unsent_.size() - unsent_pos_; }
  bool OutputBacklogged() const override { return UnsentBytes() >= kUnsentCap; }
  int WriteFd() const override { return closed_ ? -1 : setup_.write_fd; }

  void PolledOutput(short revents) override {
    if ((revents & POLLNVAL) != 0) {
      hung_up_ = true;
      DropUnsent();
      return;
    }
    if (revents == 0) return;
    WriteUnsent();
    // A hang-up the write did not show is looked at by the next carrier check.
    if ((revents & (POLLHUP | POLLERR)) != 0) look_after_send_ = true;
  }

  void DropUnsent() override {
    unsent_.clear();
    unsent_pos_ = 0;
  }

  // A telnet client hears at once how the door wants the line.
  void OfferTelnetOptions() {
    if (setup_.telnet) Put(telnet_.Offer());
  }

  // The carrier is looked at once after each send and once after each wait, not for every
  // piece of a screen: between those nothing can have told of a hang-up.
  bool CarrierPresent() override {
    if (closed_ || hung_up_) return false;
    if (hang_up_seen_ && pos_ >= buffer_.size()) {
      TakeIn();
      if (hung_up_) return false;
    }
    if (look_after_send_) {
      look_after_send_ = false;
      modem_look_due_ = true;
      WatchForHangUp();
      if (hung_up_) return false;
    }
    if (!setup_.modem_lines || !modem_look_due_) return carrier_;
    modem_look_due_ = false;
    int status = 0;
    if (::ioctl(setup_.read_fd, TIOCMGET, &status) != 0) {
      hung_up_ = true;
      return false;
    }
    carrier_ = (status & TIOCM_CAR) != 0;
    return carrier_;
  }

  // Never fails: the door is leaving, and a line that cannot be put back is left as it is.
  void Close() override {
    if (closed_) return;
    FinishOutput();
    closed_ = true;
    if (setup_.modem_lines) {
      int dtr = TIOCM_DTR;
      (void)::ioctl(setup_.read_fd, TIOCMBIS, &dtr);
    }
    if (setup_.saved_termios) (void)::tcsetattr(setup_.read_fd, TCSANOW, &*setup_.saved_termios);
    // termios cannot carry a rate outside its table, so such a rate is put back through termios2.
    if (setup_.saved_speed && TtySpeed(setup_.read_fd) != setup_.saved_speed) {
      (void)SetTtySpeed(setup_.read_fd, *setup_.saved_speed);
    }
    for (const auto& [fd, flags] : setup_.saved_fd_flags) (void)::fcntl(fd, F_SETFD, flags);
    if (setup_.saved_status_flags) (void)::fcntl(setup_.write_fd, F_SETFL, *setup_.saved_status_flags);
    if (setup_.saved_nodelay) {
      (void)::setsockopt(setup_.write_fd, IPPROTO_TCP, TCP_NODELAY, &*setup_.saved_nodelay, sizeof(int));
    }
    if (setup_.close_fd) (void)::close(setup_.read_fd);
    buffer_.clear();
    pos_ = 0;
  }

  int PollFd() const override { return closed_ ? -1 : setup_.read_fd; }
  bool NeedsCarrierPolling() const override { return setup_.modem_lines; }

 private:
  // Writes what the line takes of the bytes as they are, behind any unsent ones, and keeps
  // the rest. A line that takes everything costs one system call.
  void Put(std::string_view bytes) {
    if (closed_ || hung_up_) return;
    if (UnsentBytes() > 0) {
      unsent_.append(bytes);
      WriteUnsent();
      return;
    }
    bytes.remove_prefix(WriteNow(bytes));
    if (!hung_up_ && !bytes.empty()) unsent_.assign(bytes);
  }

  void WriteUnsent() {
    if (closed_ || hung_up_ || UnsentBytes() == 0) return;
    unsent_pos_ += WriteNow(std::string_view(unsent_).substr(unsent_pos_));
    if (hung_up_ || unsent_pos_ == unsent_.size()) {
      DropUnsent();
    } else if (unsent_pos_ >= kUnsentCap) {
      // What has gone is given back, so the queue keeps to the size of what is still to go.
      unsent_.erase(0, unsent_pos_);
      unsent_pos_ = 0;
    }
  }

  // Writes as much of the bytes as the line takes without waiting; returns how many it took.
  // A caller who has gone away is a lost carrier.
  std::size_t WriteNow(std::string_view bytes) {
    std::size_t taken = 0;
    while (taken < bytes.size()) {
      // On a socket, MSG_NOSIGNAL turns a vanished caller into EPIPE rather than SIGPIPE, and
      // MSG_DONTWAIT keeps a socket the BBS handed over in blocking mode from blocking.
      const ssize_t n = socket_ ? ::send(setup_.write_fd, bytes.data() + taken, bytes.size() - taken,
                                         MSG_NOSIGNAL | MSG_DONTWAIT)
                                : ::write(setup_.write_fd, bytes.data() + taken, bytes.size() - taken);
      if (n > 0) {
        taken += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // The caller has gone; what is left of the output has nobody to go to.
      hung_up_ = true;
      break;
    }
    return taken;
  }

  // The rest of the output gets a short while to go as the door closes the line. A
  // termination signal ends the wait at once: it is held off between the look at the flag
  // and the wait, and let in only inside the wait.
  void FinishOutput() {
    if (UnsentBytes() == 0 || hung_up_) {
      DropUnsent();
      return;
    }
    sigset_t held, before;
    sigemptyset(&held);
    for (const int sig : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&held, sig);
    ::pthread_sigmask(SIG_BLOCK, &held, &before);
    const long long until = MonotonicMs() + kLastOutputMs;
    while (UnsentBytes() > 0 && !hung_up_ && !TerminationSignalled()) {
      const long long left = until - MonotonicMs();
      if (left <= 0) break;
      pollfd p{setup_.write_fd, POLLOUT, 0};
      const timespec wait{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000};
      const int ready = ::ppoll(&p, 1, &wait, &before);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      PolledOutput(p.revents);
      if ((p.revents & POLLOUT) == 0) break;
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    DropUnsent();
  }

  // Reads once what has arrived, if anything, without waiting. A line a wait found ready is
  // read at once; otherwise (an inherited descriptor may block) it is asked first.
  void TakeIn(bool ready_known = false) {
    for (;;) {
      if (!ready_known) {
        pollfd p{setup_.read_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) FailFromErrno(errno);
        if (ready == 0) {
          input_ = Input::kQuiet;
          return;
        }
        if (p.revents & POLLNVAL) {
          hung_up_ = true;
          return;
        }
      }
      ready_known = false;
      unsigned char chunk[kReadChunk];
      const ssize_t n = ::read(setup_.read_fd, chunk, sizeof chunk);
      if (n > 0) {
        Store(chunk, static_cast<std::size_t>(n));
        // A full chunk may have more behind it; after less, the next wait will tell.
        input_ = static_cast<std::size_t>(n) == sizeof chunk ? Input::kUnknown : Input::kQuiet;
        return;
      }
      if (n == 0) {
        hung_up_ = true;
        return;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        input_ = Input::kQuiet;
        return;
      }
      if (IsHangUpError(errno)) {
        hung_up_ = true;
        return;
      }
      FailFromErrno(errno);
    }
  }

  void Store(const unsigned char* raw, std::size_t size) {
    if (pos_ > 0) {
      buffer_.erase(0, pos_);
      pos_ = 0;
    }
    const bool utf8 = setup_.charset == CallerCharset::kUtf8;
    std::string_view data(reinterpret_cast<const char*>(raw), size);
    if (setup_.telnet) {
      // Telnet's commands come out first; a UTF-8 caller's bytes are decoded after that.
      if (utf8) telnet_data_.clear();
      std::string replies;
      telnet_.Feed(raw, size, utf8 ? telnet_data_ : buffer_, replies);
      // Answers to the client's requests are the line's own business, never caller data.
      if (!replies.empty()) Put(replies);
      if (!utf8) return;
      data = telnet_data_;
    }
    if (utf8) {
      utf8_keys_.Feed(data, buffer_);
    } else {
      buffer_.append(data);
    }
  }

  // A hang-up with nothing left to read ends the call; bytes that came before it are still
  // the caller's, and the end of file after them ends it.
  void WatchForHangUp() {
    pollfd p{setup_.read_fd, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) input_ = Input::kQuiet;
    if (ready > 0 && (p.revents & POLLIN) != 0) input_ = Input::kReady;
    if (ready <= 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) return;
    if ((p.revents & POLLIN) && !(p.revents & POLLNVAL)) {
      hang_up_seen_ = true;
      TakeIn();
    } else {
      hung_up_ = true;
    }
  }

  // What is known of the line's input: look before reading, read at once, or nothing new.
  enum class Input { kUnknown, kReady, kQuiet };

  LineSetup setup_;
  bool socket_ = false;
  bool closed_ = false;
  bool hung_up_ = false;
  Input input_ = Input::kUnknown;
  bool look_after_send_ = true;
  bool hang_up_seen_ = false;
  bool modem_look_due_ = true;
  bool carrier_ = true;
  TelnetSession telnet_;
  std::string telnet_data_;  // a UTF-8 caller's data bytes, out of telnet, not yet decoded
  Utf8KeyDecoder utf8_keys_;
  std::string encoded_;  // a UTF-8 caller's output, kept to reuse its room
  std::string buffer_;  // received data bytes; the next one is at pos_
  std::size_t pos_ = 0;
  std::string unsent_;  // output the line has not taken yet; the next byte is at unsent_pos_
  std::size_t unsent_pos_ = 0;
};

// Closes a descriptor the door opened unless it is handed on.
class OwnedFd {
 public:
  OwnedFd() = default;
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  void Reset(int fd) { fd_ = fd; }
  void Release() { fd_ = -1; }

 private:
  int fd_ = -1;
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
  LineSetup setup;
  setup.charset = LineCharset(lookup_);
  OwnedFd opened;
  switch (endpoint.kind) {
    case LineEndpoint::Kind::kDevice: {
      const int fd = ::open(endpoint.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) FailFromErrno(errno);
      opened.Reset(fd);
      // A line by name is a device: a regular file would be read as keys and written over with
      // screens, a FIFO would hand the door its own output back as keys.
      struct stat st {};
      if (::fstat(fd, &st) != 0) FailFromErrno(errno);
      if (!S_ISCHR(st.st_mode)) Fail(failure::kBadFileName);
      setup.read_fd = setup.write_fd = fd;
      setup.close_fd = true;
      break;
    }
    case LineEndpoint::Kind::kStdio:
      setup.read_fd = 0;
      setup.write_fd = 1;
      break;
    case LineEndpoint::Kind::kDescriptor:
    case LineEndpoint::Kind::kTelnet:
    case LineEndpoint::Kind::kTerminal:
      setup.read_fd = setup.write_fd = endpoint.fd;
      setup.close_fd = true;
      setup.telnet = endpoint.kind == LineEndpoint::Kind::kTelnet;
      break;
  }
  const bool inherited = endpoint.kind != LineEndpoint::Kind::kDevice;

  // Settings are worked out before anything is changed, so bad ones leave the line untouched.
  std::optional<termios> tty;
  std::optional<unsigned long long> rate_without_code;
  if (inherited) {
    RequireOpenDescriptor(setup.read_fd);
    RequireOpenDescriptor(setup.write_fd);
  }
  // A descriptor the BBS names must be one it handed over: one the door found open as it
  // started. A number that was closed then may since be one of the door's own.
  if (open_at_start_ && inherited && endpoint.kind != LineEndpoint::Kind::kStdio &&
      !std::binary_search(open_at_start_->begin(), open_at_start_->end(), endpoint.fd)) {
    Fail(failure::kBadFileName);
  }
  // A serial line the BBS handed over is a tty; anything else there is not the line it named.
  if (endpoint.kind == LineEndpoint::Kind::kTerminal && !::isatty(setup.read_fd)) Fail(failure::kBadFileName);
  if (::isatty(setup.read_fd)) {
    tty.emplace();
    if (::tcgetattr(setup.read_fd, &*tty) != 0) FailFromErrno(errno);
    if (inherited) {
      setup.saved_termios = *tty;
      setup.saved_speed = TtySpeed(setup.read_fd);
    }
    if (!SetLineTermios(*tty, settings)) rate_without_code = LineSpeed(settings.speed);
  }

  // A shell the sysop starts must not get the caller's line.
  if (inherited) {
    std::vector<int> fds{setup.read_fd};
    if (setup.write_fd != setup.read_fd) fds.push_back(setup.write_fd);
    for (const int fd : fds) {
      const int flags = ::fcntl(fd, F_GETFD);
      if (flags == -1) FailFromErrno(errno);
      if (endpoint.kind == LineEndpoint::Kind::kStdio) setup.saved_fd_flags.emplace_back(fd, flags);
      if (::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == -1) FailFromErrno(errno);
    }
  }

  // On stdio the tty settings go to standard input, the same pty as standard output in practice.
  if (tty) {
    if (::tcsetattr(setup.read_fd, TCSANOW, &*tty) != 0) FailFromErrno(errno);
    // A device that refuses the rate goes on at the rate it has.
    if (rate_without_code) (void)SetTtySpeed(setup.read_fd, *rate_without_code);
    int status = 0;
    setup.modem_lines = ::ioctl(setup.read_fd, TIOCMGET, &status) == 0;
  }
  // Output never waits in a write: an inherited descriptor other than a socket (sent to
  // without waiting anyway) is made non-blocking for the visit.
  if (inherited) {
    struct stat st {};
    if (::fstat(setup.write_fd, &st) != 0) FailFromErrno(errno);
    if (!S_ISSOCK(st.st_mode)) {
      const int flags = ::fcntl(setup.write_fd, F_GETFL);
      if (flags == -1) FailFromErrno(errno);
      if ((flags & O_NONBLOCK) == 0) {
        if (::fcntl(setup.write_fd, F_SETFL, flags | O_NONBLOCK) == -1) FailFromErrno(errno);
        setup.saved_status_flags = flags;
      }
    }
  }

  // The door gathers a screen into few writes; on a TCP socket each must go out at once, not
  // wait for the caller's acknowledgement of the one before.
  if (inherited) {
    int nodelay = 0;
    socklen_t size = sizeof nodelay;
    if (::getsockopt(setup.write_fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &size) == 0) {
      const int on = 1;
      if (::setsockopt(setup.write_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0) setup.saved_nodelay = nodelay;
    }
  }
  opened.Release();
  auto line = std::make_unique<LinuxSerialLine>(std::move(setup));
  line->OfferTelnetOptions();
  return line;
}

}  // namespace brtr
