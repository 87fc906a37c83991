// The least a program can do between a key arriving on a pty and its echo: the yardstick the
// door's echo latency is measured against. Opens the pty slave named by its argument, sets it
// raw and sends back every byte it reads, until the other end goes away.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: minimal_echo <pty slave>\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  termios t{};
  if (::tcgetattr(fd, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
  }
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // End of file or EIO: the master side has gone.
    if (n <= 0) return 0;
    for (ssize_t sent = 0; sent < n;) {
      const ssize_t w = ::write(fd, buffer + sent, static_cast<size_t>(n - sent));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return 0;
      sent += w;
    }
  }
}
