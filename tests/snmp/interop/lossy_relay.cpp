/*
 * A single thread carries datagrams between the client and the agent: requests go on at once or
 * are dropped, answers pass through a queue ordered by the time they are due. The seeded
 * generators decide what is lost, doubled or late, and the keys of requests and delivered answers
 * are recorded on the way. The test's thread reads these records under `mu_`, while `held_`,
 * `unanswered_` and `stop_` are atomics it uses without the lock. Drain has to come before
 * Answered if the answer is to be final.
 */
#include "lossy_relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <queue>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "snmp/message.hpp"
#include "support/eventually.hpp"
#include "support/ports.hpp"

namespace rw::snmp::interop {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kRecentRequests = 64;

// An answer on its way to the client, due at `due`; `order` keeps datagrams due at once in order.
struct Pending {
  Clock::time_point due;
  std::uint64_t order = 0;
  std::string datagram;
  // With std::greater this puts the earliest `due` on top of the priority queue, and the lower
  // `order` first among equals.
  bool operator>(const Pending& other) const { return std::tie(due, order) > std::tie(other.due, other.order); }
};

}  // namespace

LossyRelay::LossyRelay(std::uint16_t agentPort, LinkFaults faults) {
  front_ = rw::testing::BindLoopback(SOCK_DGRAM, port_);
  back_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in agent{};
  agent.sin_family = AF_INET;
  agent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  agent.sin_port = htons(agentPort);
  if (front_ < 0 || back_ < 0 || ::connect(back_, reinterpret_cast<sockaddr*>(&agent), sizeof agent) != 0) {
    throw std::runtime_error("cannot set up the relay");
  }
  // Started last, when both sockets are ready; `faults` is copied because the constructor's
  // argument is gone before the thread ends.
  thread_ = std::thread([this, faults] { Run(faults); });
}

LossyRelay::~LossyRelay() {
  // The thread must have ended before the descriptors it polls are closed; it sees the flag within
  // one poll, 20 ms at most.
  stop_ = true;
  thread_.join();
  ::close(front_);
  ::close(back_);
}

LossyRelay::Counts LossyRelay::Seen() const {
  std::lock_guard lock(mu_);
  return counts_;
}

std::vector<std::int64_t> LossyRelay::LastRequests(int datagrams) const {
  std::lock_guard lock(mu_);
  // Clamped at both ends: asked for 4 with 2 recorded it returns both, oldest first, and a
  // negative number returns none.
  const auto n = std::min(recent_.size(), static_cast<std::size_t>(std::max(datagrams, 0)));
  return {recent_.end() - static_cast<std::ptrdiff_t>(n), recent_.end()};
}

bool LossyRelay::Answered(const std::vector<std::int64_t>& requests) const {
  std::lock_guard lock(mu_);
  return std::ranges::any_of(requests, [this](std::int64_t key) { return answered_.contains(key); });
}

void LossyRelay::Drain() const {
  // An answer counts against `unanswered_` even when the link then drops it, so lost answers do
  // not hold this up.
  rw::testing::Eventually([this] { return held_ == 0 && unanswered_ <= 0; });
}

// A datagram that parses as neither version has no key: it is still counted and forwarded, but
// never recorded.
std::optional<std::int64_t> LossyRelay::Key(std::string_view datagram) {
  if (auto v2c = ParseV2cMessage(datagram)) return v2c->pdu.requestId;
  if (auto v3 = ParseV3Message(datagram)) return v3->msgId;
  return std::nullopt;
}

void LossyRelay::Run(LinkFaults faults) {
  // One generator per way, so that what happens to the answers does not shift the requests' draws.
  std::mt19937 toAgent(faults.seed);
  std::mt19937 toClient(faults.seed ^ 0x9e3779b9u);
  std::uniform_real_distribution<double> share(0.0, 1.0);
  // Both ends are included: a maximum of 300 ms gives delays from 0 to 300 ms.
  std::uniform_int_distribution<long> lateness(0, std::max<long>(1, faults.maxLateness.count()));
  std::priority_queue<Pending, std::vector<Pending>, std::greater<>> pending;
  std::uint64_t order = 0;
  sockaddr_in client{};
  // Zero until the first request tells where answers are to go.
  socklen_t clientLength = 0;
  std::string buffer(65535, '\0');

  // Punctual answers take the queue too, with no delay, and leave in the same turn of the loop.
  auto schedule = [&](std::string datagram, bool late) {
    const auto delay = late ? std::chrono::milliseconds(lateness(toClient)) : std::chrono::milliseconds(0);
    pending.push({Clock::now() + delay, order++, std::move(datagram)});
    held_ = pending.size();
  };
  while (!stop_) {
    int wait = 20;
    if (!pending.empty()) {
      // Rounded up, so that an answer due in 7.2 ms means a wait of 8; rounded down, the loop
      // would spin through the last fraction of a millisecond.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(pending.top().due - Clock::now()).count();
      wait = static_cast<int>(std::clamp<long>(left, 0, wait));
    }
    pollfd fds[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
    ::poll(fds, 2, wait);
    if (fds[0].revents & POLLIN) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n =
          ::recvfrom(front_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n > 0) {
        client = from;
        clientLength = length;
        std::lock_guard lock(mu_);
        ++counts_.requests;
        if (auto key = Key(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
          recent_.push_back(*key);
          if (recent_.size() > kRecentRequests) recent_.pop_front();
        }
        // A request drawn as lost is never sent, and one the socket refuses counts as lost as
        // well.
        const bool passed =
            share(toAgent) >= faults.lostRequests && ::send(back_, buffer.data(), static_cast<std::size_t>(n), 0) >= 0;
        counts_.lost += !passed;
        unanswered_ += passed;
      }
    }
    if (fds[1].revents & POLLIN) {
      const ssize_t n = ::recv(back_, buffer.data(), buffer.size(), 0);
      // All three are drawn for every answer, even a lost one, so that one outcome does not change
      // how many of these draws follow.
      const bool lost = share(toClient) < faults.lostAnswers;
      const bool late = share(toClient) < faults.late;
      const bool doubled = share(toClient) < faults.doubled;
      if (n > 0) {
        std::lock_guard lock(mu_);
        --unanswered_;
        ++counts_.answers;
        counts_.lost += lost;
        counts_.late += late && !lost;
        counts_.doubled += doubled && !lost;
        std::string datagram(buffer.data(), static_cast<std::size_t>(n));
        // The copy goes first because the original is moved away on the next line; it is late even
        // when the original is not.
        if (doubled && !lost) schedule(datagram, true);
        if (!lost) schedule(std::move(datagram), late);
      }
    }
    while (!pending.empty() && pending.top().due <= Clock::now()) {
      const std::string& datagram = pending.top().datagram;
      if (clientLength > 0 && ::sendto(front_, datagram.data(), datagram.size(), 0,
                                       reinterpret_cast<sockaddr*>(&client), clientLength) > 0) {
        if (auto key = Key(datagram)) {
          std::lock_guard lock(mu_);
          answered_.insert(*key);
        }
      }
      pending.pop();
      // Lowered only after the key is in `answered_`, so that a Drain that sees zero does not miss
      // this answer.
      held_ = pending.size();
    }
  }
}

}  // namespace rw::snmp::interop
