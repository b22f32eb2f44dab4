#pragma once
// The agent's side of SNMPv3 for scripted responders: reads our client's requests (decrypting them
// with the user's keys) and builds discovery reports, reports and responses as a real agent would,
// signed and encrypted at the user's level, or unauthenticated as a forger would send them.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "snmp/snmp_client.hpp"
#include "snmp/usm.hpp"
#include "support/scripted_agent.hpp"

namespace rw::snmp::testing {

inline constexpr std::string_view kUsmNotInTimeWindows = ".1.3.6.1.6.3.15.1.1.2.0";
inline constexpr std::string_view kUsmUnknownEngineIds = ".1.3.6.1.6.3.15.1.1.4.0";
inline constexpr std::string_view kUsmWrongDigests = ".1.3.6.1.6.3.15.1.1.5.0";

// The client settings of user "monitor" on 127.0.0.1 with the test pass phrases.
ClientSettings MonitorSettings(std::uint8_t level, std::chrono::nanoseconds timeout,
                               AuthProtocol auth = AuthProtocol::SHA256, PrivProtocol priv = PrivProtocol::AES);

struct V3Request {
  std::int64_t msgId = 0;
  bool discovery = false;  // no engine ID yet: the client asks who we are
  std::string engineId;    // the engine the request is addressed to
  std::int64_t boots = 0;  // the engine's boots and time as the client believes them
  std::int64_t time = 0;
  std::uint8_t pduType = 0;
  std::int64_t requestId = 0;
  std::vector<std::string> oids;
};

class V3Agent {
 public:
  // `settings` names the user, level, protocols and pass phrases the client was given.
  V3Agent(const ClientSettings& settings, std::string engineId, std::int64_t boots, std::int64_t time);

  std::optional<V3Request> Read(std::string_view datagram);
  std::int64_t Boots() const { return boots_; }
  std::int64_t Time() const { return time_; }
  // The engine starts again with these boots and time, its ID and keys unchanged.
  void Reboot(std::int64_t boots, std::int64_t time) {
    boots_ = boots;
    time_ = time;
  }
  // Whether a real agent would take the request as timely (RFC 3414 3.2.7.a).
  bool InTimeWindow(const V3Request& request) const;
  // The unauthenticated unknownEngineID report that answers discovery with our engine.
  std::string Discovery(const V3Request& request) const;
  // A response at the user's level.
  std::string Response(const V3Request& request, const std::vector<RawBinding>& bindings);
  // A report naming `counter`; signed when `authenticated`, otherwise as anyone could forge it,
  // claiming the given boots and time.
  std::string Report(const V3Request& request, std::string_view counter, bool authenticated, std::int64_t boots,
                     std::int64_t time);

 private:
  std::string Message(std::int64_t msgId, std::uint8_t flags, std::int64_t boots, std::int64_t time,
                      const std::string& scopedPdu);

  ClientSettings settings_;
  std::string engineId_;
  std::int64_t boots_;
  std::int64_t time_;
  usm::Authenticator auth_;
  usm::Cipher cipher_;
  std::uint64_t salt_ = 1;
};

// A scripted SNMPv3 agent: it answers discovery as a real agent does, and every other request with
// what `script` returns, given the agent's side of the protocol and the number of that request
// (from 1). It serves on 127.0.0.1, or only through Answer (for a ScriptedLink). The engine can be
// rebooted or replaced between requests.
class ScriptedV3Agent {
 public:
  using Script = std::function<std::vector<std::string>(V3Agent&, const V3Request&, int)>;
  enum class Serving { OnLoopback, InProcess };

  ScriptedV3Agent(const ClientSettings& settings, std::string engineId, std::int64_t boots, std::int64_t time,
                  Script script, Serving serving = Serving::OnLoopback);
  std::uint16_t Port() const { return agent_->Port(); }
  // What the agent sends back for one datagram.
  std::vector<std::string> Answer(std::string_view datagram);
  // Answer, as the script of a ScriptedLink; the agent must outlive the link.
  std::function<std::vector<std::string>(std::string_view)> Answering() {
    return [this](std::string_view datagram) { return Answer(datagram); };
  }
  int Requests() const { return requests_.load(); }        // other than discovery
  int Discoveries() const { return discoveries_.load(); }  // discovery probes received
  // The next `n` discovery probes go unanswered.
  void IgnoreDiscoveries(int n) { ignoreDiscoveries_ = n; }
  void Reboot(std::int64_t boots, std::int64_t time);
  // Another engine (a replaced device) with the same user; it cannot read requests to the old one.
  void Replace(std::string engineId, std::int64_t boots, std::int64_t time);

 private:
  ClientSettings settings_;
  Script script_;
  std::mutex mu_;  // the engine, between the agent's thread and the test's
  std::unique_ptr<V3Agent> v3_;
  std::atomic<int> requests_{0};
  std::atomic<int> discoveries_{0};
  std::atomic<int> ignoreDiscoveries_{0};
  std::unique_ptr<ScriptedAgent> agent_;  // last: its thread uses everything above; none in process
};

}  // namespace rw::snmp::testing
