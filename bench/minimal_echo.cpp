// The least a program can do between a key arriving and the answer: the yardstick the door's
// figures are measured against. The line is a pty slave named by its path, "stdio" (read
// standard input, write standard output) or "fd:N" (a descriptor it inherited, such as a
// socket); a terminal is set raw. It sends back every byte it reads, or, given a file, the whole of that file in one
// write for every read; until the other end goes away.
//
// As the floor of a door's start, it first does the least such a start does with its ad file:
// `--read FILE` reads FILE through once in pieces of 1 MB (a start that changes nothing);
// `--copy FILE` copies it through a work file, copy.tmp beside it, flushes that to disk, renames
// it over copy.dat and flushes the directory (a start that drops expired ads). Only then does
// it open the line and answer.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool WriteAll(int fd, const char* data, std::size_t size) {
  for (std::size_t sent = 0; sent < size;) {
    const ssize_t w = ::write(fd, data + sent, size - sent);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    sent += static_cast<std::size_t>(w);
  }
  return true;
}

// Reads `path` through once; with `copy_to_work`, writes it to copy.tmp in the same directory
// as it goes, flushes that and renames it over copy.dat. False when any step fails.
bool ReadThrough(const std::string& path, bool copy_to_work) {
  const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string work = dir + "/copy.tmp";
  const int out = copy_to_work ? ::open(work.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
  if (copy_to_work && out < 0) return false;
  static char piece[1 << 20];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (out >= 0 && !WriteAll(out, piece, static_cast<std::size_t>(n))) {
      ok = false;
      break;
    }
  }
  ::close(in);
  if (out < 0) return ok;
  ok = ok && ::fsync(out) == 0;
  ok = ::close(out) == 0 && ok;
  ok = ok && ::rename(work.c_str(), (dir + "/copy.dat").c_str()) == 0;
  const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ok = ok && d >= 0 && ::fsync(d) == 0;
  if (d >= 0) ::close(d);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && (std::strcmp(argv[1], "--read") == 0 || std::strcmp(argv[1], "--copy") == 0)) {
    if (!ReadThrough(argv[2], argv[1][2] == 'c')) {
      std::perror(argv[2]);
      return 1;
    }
    argc -= 2;
    argv += 2;
  }
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: minimal_echo [--read FILE | --copy FILE] <pty slave | stdio | fd:N> [answer file]\n");
    return 2;
  }
  int in = -1;
  int out = -1;
  if (std::strcmp(argv[1], "stdio") == 0) {
    in = 0;
    out = 1;
  } else if (std::strncmp(argv[1], "fd:", 3) == 0) {
    in = out = std::atoi(argv[1] + 3);
  } else {
    in = out = ::open(argv[1], O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (in < 0) {
      std::perror(argv[1]);
      return 1;
    }
  }
  // A terminal takes every byte as it comes and echoes nothing itself.
  termios t{};
  if (::tcgetattr(in, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(in, TCSANOW, &t);
  }
  std::string answer;
  if (argc == 3) {
    std::FILE* file = std::fopen(argv[2], "rb");
    if (file == nullptr) {
      std::perror(argv[2]);
      return 1;
    }
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) answer.append(chunk, n);
    std::fclose(file);
  }
  char buffer[4096];
  for (;;) {
    pollfd p{in, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // End of file or EIO: the other side has gone.
    if (n <= 0) return 0;
    const bool sent = answer.empty() ? WriteAll(out, buffer, static_cast<std::size_t>(n))
                                     : WriteAll(out, answer.data(), answer.size());
    if (!sent) return 0;
  }
}
