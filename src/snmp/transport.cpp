#include "snmp/transport.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "core/errno_text.hpp"

namespace rw::snmp {
namespace {

constexpr std::size_t kMaxDatagram = 65535;

std::string Describe(const sockaddr* addr) {
  char host[INET6_ADDRSTRLEN] = "?";
  std::uint16_t port = 0;
  if (addr->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
    return fmt::format("{}:{}", host, port);
  }
  auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
  inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
  port = ntohs(in6->sin6_port);
  return fmt::format("[{}]:{}", host, port);
}

Error SocketError(std::string_view op, const std::string& peer, int err) {
  return Error(fmt::format("{} {}: {}", op, peer, ErrnoText(err)));
}

}  // namespace

UdpTransport::~UdpTransport() {
  if (fd_ >= 0) ::close(fd_);
}

Status UdpTransport::Open(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return Fail(Error(fmt::format("lookup {}: {}", host, ::gai_strerror(rc))));
  }
  int err = 0;
  std::string peer;
  int fd = -1;
  // Device addresses are IPv4; a name that also has IPv6 addresses is reached over IPv4 first.
  for (int family : {AF_INET, AF_INET6}) {
    for (addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
      if (ai->ai_family != family) continue;
      fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
      if (fd < 0) {
        err = errno;
        continue;
      }
      peer = Describe(ai->ai_addr);
      if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) break;
      err = errno;
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) return Fail(SocketError("dial udp", peer.empty() ? host : peer, err));
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  peer_ = std::move(peer);
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kMaxDatagram);
  return {};
}

Status UdpTransport::Send(std::string_view datagram) {
  if (fd_ < 0) return Fail(Error("not connected"));
  for (;;) {
    const ssize_t n = ::send(fd_, datagram.data(), datagram.size(), 0);
    if (n >= 0) return {};
    if (errno != EINTR) return Fail(SocketError("write udp", peer_, errno));
  }
}

Result<std::string_view> UdpTransport::Receive(Clock::time_point deadline) {
  if (fd_ < 0) return Fail(Error("not connected"));
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) return Fail(ErrRequestTimeout);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    pollfd p{fd_, POLLIN, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (rc < 0) {
      if (errno == EINTR) continue;
      return Fail(SocketError("poll udp", peer_, errno));
    }
    if (rc == 0) continue;  // re-checks the deadline
    const ssize_t n = ::recv(fd_, buffer_.get(), kMaxDatagram, MSG_DONTWAIT);
    if (n >= 0) return std::string_view(buffer_.get(), static_cast<std::size_t>(n));
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return Fail(SocketError("read udp", peer_, errno));
  }
}

}  // namespace rw::snmp
