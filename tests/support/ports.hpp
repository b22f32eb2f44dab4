#pragma once
// Loopback ports for tests and benchmarks that start servers and agents.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace rw::testing {

// A socket of `type` (SOCK_STREAM or SOCK_DGRAM) bound to 127.0.0.1 on a port the kernel picks,
// which is stored in `port`.
inline int BindLoopback(int type, std::uint16_t& port) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// A port of `type` on 127.0.0.1 that was free a moment ago: the kernel picks it for a socket
// bound to port 0, which is then closed.
inline std::uint16_t FreeLoopbackPort(int type) {
  std::uint16_t port = 0;
  ::close(BindLoopback(type, port));
  return port;
}

inline int FreePort() { return FreeLoopbackPort(SOCK_STREAM); }
inline std::uint16_t FreeUdpPort() { return FreeLoopbackPort(SOCK_DGRAM); }

}  // namespace rw::testing
