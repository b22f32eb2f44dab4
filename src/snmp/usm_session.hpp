#pragma once
// The SNMPv3 side of one client: what it knows of the agent's engine (ID, boots, time), the keys
// localised for that engine, and the procedures that wrap a request in a USM message and believe
// an authenticated answer only once its engine, digest and timeliness check out (an
// unauthenticated report counts only as a last resort: see Await).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "snmp/message.hpp"
#include "snmp/snmp_client.hpp"
#include "snmp/transport.hpp"
#include "snmp/usm.hpp"

namespace rw::snmp {

// Recognised in the error of a request that the agent's user-based security refused (a usmStats
// report: wrong digest, unknown user name, unsupported security level, decryption error, ...);
// the error keeps its own text.
inline constexpr Sentinel ErrAuthentication{"SNMPv3 authentication failed"};

class UsmSession {
 public:
  using NextId = std::function<std::int32_t()>;

  UsmSession(const ClientSettings& settings, NextId nextMsgId);

  // Checks the USM parameters and hashes the pass phrases (once per client).
  Status Prepare();
  // Sends one request and returns the agent's response, discovering the engine first if needed.
  Result<SnmpResponse> Exchange(UdpTransport& transport, std::uint8_t pduType, std::int32_t requestId,
                                const std::vector<std::string>& oids, std::int32_t maxRepetitions = 0);
  // The same, with the response decoded into `response`, whose bindings are reused (see
  // DecodeVarBinds): a walk passes one response for all its requests.
  Status Exchange(UdpTransport& transport, std::uint8_t pduType, std::int32_t requestId,
                  const std::vector<std::string>& oids, std::int32_t maxRepetitions, SnmpResponse& response);

  const std::string& EngineId() const noexcept { return engineId_; }

  // What one received datagram turned out to be, once believed.
  struct Answer {
    bool report = false;
    bool authenticated = false;  // carried a digest that checked out with our key
    std::string reportOid;
    SnmpResponse response;
  };
  // Reads one datagram as the answer to message `msgId` / request `requestId`; nothing when it
  // is not that answer or cannot be believed.
  std::optional<Answer> Interpret(std::string_view datagram, std::int32_t msgId, std::int32_t requestId);
  // The same into `answer`, whose response bindings are reused; false when it is not the answer
  // (`answer` then holds nothing to read).
  bool Interpret(std::string_view datagram, std::int32_t msgId, std::int32_t requestId, Answer& answer);
  // The request message as it goes on the wire: scoped PDU, encrypted and signed as the level asks.
  Result<V3Outgoing> Build(std::int32_t msgId, std::uint8_t pduType, std::int32_t requestId,
                           const std::vector<std::string>& oids, std::int32_t maxRepetitions = 0);
  // Takes an engine as discovered (also lets tests and the fuzzer start from a known engine).
  Status AdoptEngine(std::string_view engineId, std::int64_t boots, std::int64_t time);

 private:
  Status Discover(UdpTransport& transport);
  Status Await(UdpTransport& transport, std::int32_t msgId, std::int32_t requestId,
               UdpTransport::Clock::time_point deadline, Answer& answer);
  bool Believe(std::string_view datagram, const V3Message& msg);
  std::uint32_t EngineTimeNow() const;

  const ClientSettings& settings_;
  NextId nextMsgId_;
  std::uint8_t level_ = 0;  // authentication and privacy flags of our requests

  Secret authKu_;
  Secret privKu_;
  usm::Authenticator auth_;
  usm::Cipher cipher_;
  std::uint64_t salt_ = 0;

  bool discovered_ = false;
  std::string engineId_;
  std::int64_t boots_ = 0;
  std::int64_t time_ = 0;  // latest engine time received
  std::chrono::steady_clock::time_point timeAt_;
  std::string plain_;  // decrypted scoped PDU of the last answer
};

}  // namespace rw::snmp
