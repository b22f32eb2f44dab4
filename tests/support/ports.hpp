#pragma once
// Loopback ports for tests and benchmarks that start servers and agents.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace rw::testing {

// A port of `type` (SOCK_STREAM or SOCK_DGRAM) on 127.0.0.1 that was free a moment ago: the
// kernel picks it for a socket bound to port 0, which is then closed.
inline std::uint16_t FreeLoopbackPort(int type) {
  const int fd = ::socket(AF_INET, type, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

inline int FreePort() { return FreeLoopbackPort(SOCK_STREAM); }
inline std::uint16_t FreeUdpPort() { return FreeLoopbackPort(SOCK_DGRAM); }

}  // namespace rw::testing
