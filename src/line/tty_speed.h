// Line rates beyond the termios speed table, through the kernel's termios2 interface. This is a
// file of its own because the kernel's termios headers cannot share a file with <termios.h>.
#pragma once

#include <optional>

namespace brtr {

// Sets both directions of the tty `fd` to `bps` bits per second, whatever the rate, leaving
// every other setting as it is. False when the device refuses the rate (no termios2, not a
// tty, or a driver that cannot come within 2% of it); the line then keeps the rate it had.
bool SetTtySpeed(int fd, unsigned long long bps);

// The output rate of the tty `fd` in bits per second, as its driver reports it; nothing when
// `fd` is no tty.
std::optional<unsigned long long> TtySpeed(int fd);

}  // namespace brtr
