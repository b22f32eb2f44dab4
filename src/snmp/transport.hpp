#pragma once
// One connected UDP socket towards one agent. Connecting the socket makes the kernel drop datagrams
// from any other address, and lets it report an unreachable port back to us.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace rw::snmp {

// A request that got no answer: recognise it with errors::Is. The client's own error names the
// retries it made (RequestTimeout); the transport returns the bare sentinel when a wait runs out.
inline constexpr Sentinel ErrRequestTimeout{"request timeout"};
// "request timeout (after N retries)", recognisable as ErrRequestTimeout.
Error RequestTimeout(std::int32_t retries);
// "request cancelled", recognisable as ErrCancelled: a wait ended by Interrupt.
Error RequestCancelled();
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
  // Fails with ErrRequestTimeout when the deadline passes, with RequestCancelled once Interrupt
  // has been called, or with the socket's own error text.
  Result<std::string_view> Receive(Clock::time_point deadline);
  // Hands each datagram that comes before `deadline` to `take` until it takes one (true); false
  // when the deadline passes first. Fails only with the socket's own error or RequestCancelled.
  template <typename Take>
  Result<bool> ReceiveUntil(Clock::time_point deadline, Take&& take) {
    for (;;) {
      auto datagram = Receive(deadline);
      if (!datagram) {
        if (errors::Is(datagram.error(), ErrRequestTimeout)) return false;
        return Fail(datagram.error());
      }
      if (take(*datagram)) return true;
    }
  }
  // Ends the wait of Receive, also one under way in another thread, and every later one: the
  // socket is shut for reading, which wakes a blocked receive at once (Linux). For the shut-down:
  // nothing can be received any more. Safe to call while Receive runs, not while Open does.
  void Interrupt() noexcept;

 private:
  bool LimitBlockingWait(Clock::duration left);

  int fd_ = -1;
  std::atomic<bool> interrupted_{false};
  // The socket's receive time-out as last set (zero: never set), kept so that the requests of one
  // client, which all wait about as long, set it once instead of once per round trip.
  std::chrono::microseconds receiveTimeout_{0};
  std::string peer_;  // "address:port" for error texts
  // Room for the largest datagram, left uninitialised: only the pages an answer fills become
  // resident, where a zero-filled buffer would cost 64 KiB per device.
  std::unique_ptr<char[]> buffer_;
};

}  // namespace rw::snmp
