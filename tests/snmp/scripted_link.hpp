#pragma once
// The client's link to a scripted agent in the test's own thread, on a clock of the link's own.
// What the client sends goes to the script at once, and the datagrams the script returns wait, in
// order, to be received. The clock stands still while an answer waits; when none does, a wait runs
// out at once: the agent has answered all it will. So an attempt the script leaves unanswered times
// out and one it answers never does, however slow or busy the machine, and a time-out costs no
// time. An answer the script holds back and sends with a later datagram arrives late, during a
// later attempt or request, as over a slow network.
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "snmp/client.hpp"
#include "snmp/transport.hpp"

namespace rw::snmp::testing {

class ScriptedLink final : public Transport {
 public:
  // Given each datagram the client sends; returns the datagrams that answer it (none: silence).
  using Script = std::function<std::vector<std::string>(std::string_view datagram)>;

  explicit ScriptedLink(Script script) : script_(std::move(script)) {}

  Status Open(const std::string&, std::uint16_t) override { return {}; }

  Status Send(std::string_view datagram) override {
    ++sent_;
    for (std::string& answer : script_(datagram)) waiting_.push_back(std::move(answer));
    return {};
  }

  Result<std::string_view> Receive(Clock::time_point deadline) override {
    if (interrupted_) return Fail(RequestCancelled());
    if (waiting_.empty()) {
      if (now_ < deadline) now_ = deadline;
      return Fail(ErrRequestTimeout);
    }
    received_ = std::move(waiting_.front());
    waiting_.pop_front();
    return std::string_view(received_);
  }

  Clock::time_point Now() const override { return now_; }
  void Interrupt() noexcept override { interrupted_ = true; }

  int Sent() const { return sent_; }  // datagrams from the client

 private:
  Script script_;
  std::deque<std::string> waiting_;
  std::string received_;
  int sent_ = 0;
  bool interrupted_ = false;
  Clock::time_point now_{std::chrono::hours(1)};
};

// A client over a link to `script`, not yet connected; `link`, when given, is pointed at the link,
// which the client owns.
inline std::unique_ptr<Client> ClientOver(ClientSettings settings, ScriptedLink::Script script,
                                          ScriptedLink** link = nullptr) {
  auto owned = std::make_unique<ScriptedLink>(std::move(script));
  if (link != nullptr) *link = owned.get();
  return std::make_unique<Client>(std::move(settings), std::move(owned));
}

}  // namespace rw::snmp::testing
