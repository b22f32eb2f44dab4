#include "snmp/transport.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/context.hpp"
#include "core/errno_text.hpp"

namespace rw::snmp {
namespace {

constexpr std::size_t kMaxDatagram = 65535;

// Waiting in a blocking recv until the answer comes saves the poll of every round trip. The
// socket's receive time-out is kept in timer ticks and, for waits of seconds, may fire up to an
// eighth late (the coarse levels of the kernel's timer wheel), so it is set to end well before
// the deadline: a wait that runs out goes round again for what is left, and the last stretch is
// waited for in poll, whose timer is exact.
constexpr std::chrono::milliseconds kExactWait{50};   // waits this short go to poll
constexpr std::chrono::milliseconds kTickMargin{20};  // more than one timer tick
constexpr std::chrono::milliseconds kLongestWait{1 << 30};

// The longest receive time-out that still ends before `left` has passed.
std::chrono::microseconds SafeReceiveTimeout(UdpTransport::Clock::duration left) {
  return std::chrono::floor<std::chrono::milliseconds>((left - kTickMargin) * 8 / 9);
}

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
  std::string text = fmt::format("{} {}: {}", op, peer, ErrnoText(err));
  if (err == ECONNREFUSED) return Wrap(ErrConnectionRefused, std::move(text));
  return Error(std::move(text));
}

}  // namespace

Error RequestTimeout(std::int32_t retries) {
  return Wrap(ErrRequestTimeout, fmt::format("request timeout (after {} retries)", retries));
}

Error RequestCancelled() { return Wrap(ErrCancelled, "request cancelled"); }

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
    return Fail(Wrap(ErrNameResolution, fmt::format("lookup {}: {}", host, ::gai_strerror(rc))));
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
  receiveTimeout_ = {};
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

// A time-out up to an eighth shorter than allowed only ends a long wait a little early, and lets
// every request of this client reuse the one already set.
bool UdpTransport::LimitBlockingWait(Clock::duration left) {
  const std::chrono::microseconds limit = SafeReceiveTimeout(left);
  if (receiveTimeout_ <= limit && receiveTimeout_ >= limit - limit / 8) return true;
  // Set with room below the limit, so that the next requests, which start their wait a little
  // later or sooner, still find it usable.
  const std::chrono::microseconds timeout = limit - limit / 16;
  const auto seconds = std::chrono::floor<std::chrono::seconds>(timeout);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(seconds.count());
  tv.tv_usec = static_cast<suseconds_t>((timeout - seconds).count());
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return false;
  receiveTimeout_ = timeout;
  return true;
}

void UdpTransport::Interrupt() noexcept {
  interrupted_.store(true, std::memory_order_release);
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RD);
}

Result<std::string_view> UdpTransport::Receive(Clock::time_point deadline) {
  if (fd_ < 0) return Fail(Error("not connected"));
  for (;;) {
    // After Interrupt a receive returns at once (an empty datagram, or EAGAIN): this ends it.
    if (interrupted_.load(std::memory_order_acquire)) return Fail(RequestCancelled());
    const auto now = Clock::now();
    if (now >= deadline) return Fail(ErrRequestTimeout);
    const auto left = std::min<Clock::duration>(deadline - now, kLongestWait);
    int flags = 0;
    if (left <= kExactWait || !LimitBlockingWait(left)) {
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      pollfd p{fd_, POLLIN, 0};
      const int rc = ::poll(&p, 1, static_cast<int>(ms));
      if (rc < 0) {
        if (errno == EINTR) continue;
        return Fail(SocketError("poll udp", peer_, errno));
      }
      if (rc == 0) continue;  // re-checks the deadline
      flags = MSG_DONTWAIT;
    }
    // EAGAIN: the receive time-out ran out (or poll's readiness was taken back); EINTR: a signal
    // handler ran. Either way the deadline decides whether to wait on.
    const ssize_t n = ::recv(fd_, buffer_.get(), kMaxDatagram, flags);
    if (n >= 0) return std::string_view(buffer_.get(), static_cast<std::size_t>(n));
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return Fail(SocketError("read udp", peer_, errno));
  }
}

}  // namespace rw::snmp
