// Sets a line rate the termios table has no code for, through termios2.
#include "line/tty_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <limits>

namespace brtr {
namespace {

#ifdef TCGETS2
bool Get(int fd, termios2& t) {
  int result;
  do {
    result = ::ioctl(fd, TCGETS2, &t);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool Set(int fd, const termios2& t) {
  int result;
  do {
    result = ::ioctl(fd, TCSETS2, &t);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}
#endif

}  // namespace

bool SetTtySpeed(int fd, unsigned long long bps) {
#ifdef TCGETS2
  // Zero would be a hang-up, not a rate.
  if (bps == 0 || bps > std::numeric_limits<speed_t>::max()) return false;
  termios2 old{};
  if (!Get(fd, old)) return false;
  termios2 t = old;
  // BOTHER in both speed fields says "the rate is in c_ispeed and c_ospeed".
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = t.c_ospeed = static_cast<speed_t>(bps);
  if (!Set(fd, t)) return false;
  // A driver that cannot make the rate may settle on another one (serial drivers fall back to
  // 9600); the line then goes back to the rate it had.
  termios2 now{};
  const unsigned long long tolerance = bps / 50;
  if (Get(fd, now) && now.c_ospeed + tolerance >= bps && now.c_ospeed <= bps + tolerance) return true;
  (void)Set(fd, old);
  return false;
#else
  (void)fd;
  (void)bps;
  return false;
#endif
}

std::optional<unsigned long long> TtySpeed(int fd) {
#ifdef TCGETS2
  termios2 t{};
  if (!Get(fd, t)) return std::nullopt;
  return t.c_ospeed;
#else
  (void)fd;
  return std::nullopt;
#endif
}

}  // namespace brtr
