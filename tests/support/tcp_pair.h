// A TCP connection on loopback, for handing a door (or a yardstick) a real socket: the end the
// door gets, as accepted, and the caller's.
#ifndef BARTERAMA_TESTS_SUPPORT_TCP_PAIR_H_
#define BARTERAMA_TESTS_SUPPORT_TCP_PAIR_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace brtr::test {

struct TcpPair {
  // `peer_nonblocking`: the caller's end reads and writes without blocking.
  explicit TcpPair(bool peer_nonblocking = false) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      if (listener >= 0) ::close(listener);
      throw std::runtime_error("listener");
    }
    peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (peer < 0 || ::connect(peer, reinterpret_cast<sockaddr*>(&address), size) != 0) {
      ::close(listener);
      throw std::runtime_error("connect");
    }
    door = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    if (door < 0) throw std::runtime_error("accept");
    if (peer_nonblocking) ::fcntl(peer, F_SETFL, ::fcntl(peer, F_GETFL) | O_NONBLOCK);
  }
  TcpPair(const TcpPair&) = delete;
  TcpPair& operator=(const TcpPair&) = delete;
  // Closes both ends; set `door` to -1 once it is handed to something that closes it.
  ~TcpPair() {
    if (peer >= 0) ::close(peer);
    if (door >= 0) ::close(door);
  }
  int door = -1;
  int peer = -1;
};

}  // namespace brtr::test

#endif  // BARTERAMA_TESTS_SUPPORT_TCP_PAIR_H_
