#pragma once
// The agent's side of SNMPv3 for scripted responders: reads our client's requests (decrypting them
// with the user's keys) and builds discovery reports, reports and responses as a real agent would,
// signed and encrypted at the user's level, or unauthenticated as a forger would send them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "snmp/scripted_agent.hpp"
#include "snmp/snmp_client.hpp"
#include "snmp/usm.hpp"

namespace rw::snmp::testing {

inline constexpr std::string_view kUsmNotInTimeWindows = ".1.3.6.1.6.3.15.1.1.2.0";
inline constexpr std::string_view kUsmUnknownEngineIds = ".1.3.6.1.6.3.15.1.1.4.0";
inline constexpr std::string_view kUsmWrongDigests = ".1.3.6.1.6.3.15.1.1.5.0";

struct V3Request {
  std::int64_t msgId = 0;
  bool discovery = false;  // no engine ID yet: the client asks who we are
  std::uint8_t pduType = 0;
  std::int64_t requestId = 0;
  std::vector<std::string> oids;
};

class V3Agent {
 public:
  // `settings` names the user, level, protocols and pass phrases the client was given.
  V3Agent(const ClientSettings& settings, std::string engineId, std::int64_t boots, std::int64_t time);

  std::optional<V3Request> Read(std::string_view datagram);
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

}  // namespace rw::snmp::testing
