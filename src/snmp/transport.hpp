#pragma once
// How the SNMP client reaches an agent: the link it needs, and the UDP socket that serves as one.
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

// The client's link to one agent: datagrams out, and the next datagram in before a deadline on the
// link's own clock. The service's link is UdpTransport; a test hands the client one whose agent
// and clock it scripts, so that what a time-out does is checked however slow the machine is.
class Transport {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~Transport() = default;

  // Resolves `host` (once) and connects to it, replacing any earlier connection.
  virtual Status Open(const std::string& host, std::uint16_t port) = 0;
  virtual Status Send(std::string_view datagram) = 0;
  // Waits for the next datagram until `deadline`; the view stays valid until the next call.
  // Fails with ErrRequestTimeout when the deadline passes, with RequestCancelled once Interrupt
  // has been called, or with the link's own error text.
  virtual Result<std::string_view> Receive(Clock::time_point deadline) = 0;
  // The time that deadlines count from.
  virtual Clock::time_point Now() const { return Clock::now(); }
  // Ends the wait of Receive, also one under way in another thread, and every later one. For the
  // shut-down: nothing can be received any more. Safe to call while Receive runs, not while Open does.
  virtual void Interrupt() noexcept = 0;

  // Hands each datagram that comes before `deadline` to `take` until it takes one (true); false
  // when the deadline passes first. Fails only with the link's own error or RequestCancelled.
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
};

// One connected UDP socket towards one agent. Connecting the socket makes the kernel drop datagrams
// from any other address, and lets it report an unreachable port back to us.
class UdpTransport final : public Transport {
 public:
  UdpTransport() = default;
  UdpTransport(const UdpTransport&) = delete;
  UdpTransport& operator=(const UdpTransport&) = delete;
  ~UdpTransport() override;

  Status Open(const std::string& host, std::uint16_t port) override;
  bool IsOpen() const noexcept { return fd_ >= 0; }

  Status Send(std::string_view datagram) override;
  Result<std::string_view> Receive(Clock::time_point deadline) override;
  // The socket is shut for reading, which wakes a blocked receive at once (Linux).
  void Interrupt() noexcept override;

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
