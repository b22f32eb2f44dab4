#pragma once
// A UDP relay on 127.0.0.1 between our client and a real agent that plays a poor link: it loses a
// share of the datagrams each way, and sends a share of the answers twice or late. Every decision
// comes from a generator seeded by the test, so a run is repeatable as long as the datagrams come
// in the same order.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

namespace rw::snmp::interop {

struct LinkFaults {
  double lostRequests = 0;                   // share of the client's datagrams that never reach the agent
  double lostAnswers = 0;                    // share of the agent's datagrams that never reach the client
  double doubled = 0;                        // share of the answers that come twice, the copy late
  double late = 0;                           // share of the answers held back
  std::chrono::milliseconds maxLateness{0};  // a late datagram comes up to this much later
  std::uint32_t seed = 1;
};

class LossyRelay {
 public:
  LossyRelay(std::uint16_t agentPort, LinkFaults faults);
  ~LossyRelay();
  LossyRelay(const LossyRelay&) = delete;
  LossyRelay& operator=(const LossyRelay&) = delete;

  std::uint16_t Port() const { return port_; }

  struct Counts {
    int requests = 0;  // datagrams from the client
    int answers = 0;   // datagrams from the agent
    int lost = 0;      // either way
    int doubled = 0;
    int late = 0;
  };
  Counts Seen() const;
  // What pairs the client's last `datagrams` requests with their answers (see Key).
  std::vector<std::int64_t> LastRequests(int datagrams) const;
  // Whether an answer to any of those requests got through to the client, at any time: tells a
  // request the link lost on every attempt from one whose answer came after the client gave up.
  bool Answered(const std::vector<std::int64_t>& requests) const;
  // Waits until every request passed to the agent has been answered and every answer held back
  // has gone out (the agent answers each request it reads), so that Answered tells the whole
  // story; at most a time only a hung agent takes.
  void Drain() const;

 private:
  void Run(LinkFaults faults);
  // What pairs a request with its answers: the request ID of SNMPv2c, the message ID of SNMPv3.
  static std::optional<std::int64_t> Key(std::string_view datagram);

  int front_ = -1;  // the client's side, bound to Port()
  int back_ = -1;   // connected to the agent
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  Counts counts_;
  std::deque<std::int64_t> recent_;            // the keys of the client's last requests
  std::unordered_set<std::int64_t> answered_;  // the keys of the answers that got through
  std::atomic<std::size_t> held_{0};           // answers held back
  std::atomic<int> unanswered_{0};             // requests passed to the agent, less its answers
  std::thread thread_;
};

}  // namespace rw::snmp::interop
