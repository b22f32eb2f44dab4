#pragma once
// Loopback ports for tests and benchmarks that start servers and agents. A port is never picked,
// let go and then bound again by someone else: between the two, any other process may be given it
// (a parallel test's server, any outgoing connection). Servers in this process bind port 0 and say
// which port they got; a server elsewhere is handed a port that stays reserved here meanwhile.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace rw::testing {

// A socket of `type` (SOCK_STREAM or SOCK_DGRAM) bound to 127.0.0.1 on a port the kernel picks,
// which is stored in `port`.
inline int BindLoopback(int type, std::uint16_t& port, bool shared = false) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (shared) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// A loopback port that is this object's while it lives. The socket that holds it is bound (with
// SO_REUSEADDR) but serves nothing: a TCP one never listens, a UDP one is connected to a port of its
// own, so it takes no datagram from anyone else. Meanwhile the kernel gives the port to no one else
// (binding to port 0 and connecting both pass over it), connections and datagrams to it are
// refused, and a server that binds with SO_REUSEADDR too (ours, through Asio) can still take it.
// So it serves both as the port of a server started later and as a port where nothing answers.
class ReservedPort {
 public:
  explicit ReservedPort(int type = SOCK_STREAM) : fd_(BindLoopback(type, port_, true)) {
    if (fd_ < 0 || port_ == 0) throw std::runtime_error("no loopback port to reserve");
    if (type == SOCK_DGRAM) {
      sockaddr_in self{};
      socklen_t len = sizeof self;
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&self), &len);
      ::connect(fd_, reinterpret_cast<sockaddr*>(&self), sizeof self);
    }
  }
  ~ReservedPort() { ::close(fd_); }
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;

  std::uint16_t Port() const noexcept { return port_; }

 private:
  std::uint16_t port_ = 0;
  int fd_;
};

}  // namespace rw::testing
