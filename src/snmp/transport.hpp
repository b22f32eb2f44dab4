#pragma once
// One connected UDP socket towards one agent. Connecting the socket makes the kernel drop datagrams
// from any other address, and lets it report an unreachable port back to us.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace rw::snmp {

// Requests are tried exactly once, so the count in this text is always 0.
inline constexpr Sentinel ErrRequestTimeout{"request timeout (after 0 retries)"};
// Recognised in the errors of a refused port (the peer's host reported that nothing listens there)
// and of a host name that did not resolve; the errors keep their own texts.
inline constexpr Sentinel ErrConnectionRefused{"connection refused"};
inline constexpr Sentinel ErrNameResolution{"name resolution failed"};

class UdpTransport {
 public:
  using Clock = std::chrono::steady_clock;

  UdpTransport() = default;
  UdpTransport(const UdpTransport&) = delete;
  UdpTransport& operator=(const UdpTransport&) = delete;
  ~UdpTransport();

  // Resolves `host` (once) and connects a new socket to it, replacing any earlier one.
  Status Open(const std::string& host, std::uint16_t port);
  bool IsOpen() const noexcept { return fd_ >= 0; }

  Status Send(std::string_view datagram);
  // Waits for the next datagram until `deadline`; the view stays valid until the next call.
  // Fails with ErrRequestTimeout when the deadline passes, or with the socket's own error text.
  Result<std::string_view> Receive(Clock::time_point deadline);

 private:
  bool LimitBlockingWait(Clock::duration left);

  int fd_ = -1;
  // The socket's receive time-out as last set (zero: never set), kept so that the requests of one
  // client, which all wait about as long, set it once instead of once per round trip.
  std::chrono::microseconds receiveTimeout_{0};
  std::string peer_;  // "address:port" for error texts
  // Room for the largest datagram, left uninitialised: only the pages an answer fills become
  // resident, where a zero-filled buffer would cost 64 KiB per device.
  std::unique_ptr<char[]> buffer_;
};

}  // namespace rw::snmp
