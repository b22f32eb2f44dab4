// The transport's wait for an answer against a plain UDP peer on 127.0.0.1: the deadline holds
// whether the wait sleeps in recv or in poll, a signal does not end it, and the largest datagram
// arrives whole.
#include "snmp/transport.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/eventually.hpp"
#include "support/ports.hpp"

namespace rw::snmp {
namespace {

using namespace std::chrono_literals;
using Clock = UdpTransport::Clock;

// A bound UDP socket that learns the transport's address from its first datagram.
class Peer {
 public:
  Peer() : fd_(rw::testing::BindLoopback(SOCK_DGRAM, port_)) {}
  ~Peer() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

  void Learn() {
    char byte;
    addrLen_ = sizeof from_;
    ASSERT_GE(::recvfrom(fd_, &byte, 1, 0, reinterpret_cast<sockaddr*>(&from_), &addrLen_), 0);
  }
  void Answer(const std::string& datagram) {
    ASSERT_EQ(::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from_), addrLen_),
              static_cast<ssize_t>(datagram.size()));
  }

 private:
  std::uint16_t port_ = 0;
  int fd_ = -1;
  sockaddr_in from_{};
  socklen_t addrLen_ = 0;
};

void Connect(UdpTransport& transport, Peer& peer) {
  ASSERT_TRUE(transport.Open("127.0.0.1", peer.port()));
  ASSERT_TRUE(transport.Send("x"));
  peer.Learn();
}

TEST(UdpTransportReceive, TimesOutAtTheDeadlineNeverBefore) {
  // 30 ms is waited for in poll alone; the longer waits sleep in recv first, with a time-out the
  // kernel may fire late, and must still end at their deadline.
  for (auto wait : {30ms, 400ms, 1300ms}) {
    SCOPED_TRACE(wait.count());
    Peer peer;
    UdpTransport transport;
    Connect(transport, peer);
    for (int round = 0; round < 2; ++round) {  // the second round reuses the time-out already set
      const auto start = Clock::now();
      auto got = transport.Receive(start + wait);
      const auto took = Clock::now() - start;
      ASSERT_FALSE(got);
      EXPECT_TRUE(errors::Is(got.error(), ErrRequestTimeout));
      EXPECT_GE(took, wait);
      EXPECT_LT(took, wait + 10s) << "ends at the deadline, not at some later one";
    }
  }
}

// A signal handler for the scope, without SA_RESTART (a blocked recv returns EINTR); the previous
// disposition is back when the scope ends, however the test ends.
class ScopedSignalHandler {
 public:
  ScopedSignalHandler(int signal, void (*handler)(int)) : signal_(signal) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    installed_ = ::sigaction(signal, &action, &previous_) == 0;
  }
  ~ScopedSignalHandler() {
    if (installed_) ::sigaction(signal_, &previous_, nullptr);
  }
  ScopedSignalHandler(const ScopedSignalHandler&) = delete;
  ScopedSignalHandler& operator=(const ScopedSignalHandler&) = delete;
  bool Installed() const { return installed_; }

 private:
  int signal_;
  struct sigaction previous_ {};
  bool installed_ = false;
};

std::atomic<int> signalsHandled{0};

// The system calls a wait for a datagram sleeps in.
constexpr long kReceiveWaits[] = {
    SYS_recvfrom,
    SYS_recvmsg,
    SYS_ppoll,
#ifdef SYS_poll
    SYS_poll,
#endif
};

// Whether thread `tid` of this process sleeps in a wait for a datagram, as the kernel tells, not as
// a pause would let one guess.
bool SleepsInAReceive(pid_t tid) {
  std::ifstream syscall(fmt::format("/proc/self/task/{}/syscall", tid));
  long number = -1;
  if (!(syscall >> number)) return false;  // "running"
  std::ifstream stat(fmt::format("/proc/self/task/{}/stat", tid));
  std::string line;
  std::getline(stat, line);
  const auto state = line.rfind(") ");
  return state != std::string::npos && line[state + 2] == 'S' &&
         std::ranges::find(kReceiveWaits, number) != std::end(kReceiveWaits);
}

// The signal comes while the wait sleeps, and the answer only after the handler has run and the
// wait sleeps again: each step waits for the one before, however slowly the machine runs them.
TEST(UdpTransportReceive, ASignalDoesNotEndTheWait) {
  const ScopedSignalHandler handler(SIGUSR1, [](int) { ++signalsHandled; });
  ASSERT_TRUE(handler.Installed());

  Peer peer;
  UdpTransport transport;
  Connect(transport, peer);
  const pthread_t waiter = ::pthread_self();
  const pid_t waiterId = ::gettid();
  std::thread other([&] {
    const auto asleep = [waiterId] { return SleepsInAReceive(waiterId); };
    if (!rw::testing::Eventually(asleep)) return;
    ::pthread_kill(waiter, SIGUSR1);
    if (!rw::testing::Eventually([] { return signalsHandled > 0; }) || !rw::testing::Eventually(asleep)) return;
    peer.Answer("late answer");
  });
  auto got = transport.Receive(Clock::now() + 2 * rw::testing::kPatience);
  other.join();
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, "late answer");
  EXPECT_EQ(signalsHandled, 1);
}

TEST(UdpTransportReceive, TheLargestDatagramArrivesWholeAndTheBufferIsReused) {
  Peer peer;
  UdpTransport transport;
  Connect(transport, peer);
  std::string largest(65507, '\0');  // what one UDP datagram over IPv4 can carry
  for (std::size_t i = 0; i < largest.size(); ++i) largest[i] = static_cast<char>(i * 7);
  peer.Answer(largest);
  auto got = transport.Receive(Clock::now() + 2s);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, largest);
  peer.Answer("small");
  got = transport.Receive(Clock::now() + 2s);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, "small");
}

}  // namespace
}  // namespace rw::snmp
