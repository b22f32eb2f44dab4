#pragma once
// The SNMPv3 side of one client: what it knows of the agent's engine (ID, boots, time), the keys
// localised for that engine, and the procedures that wrap a request in a USM message and believe
// an authenticated answer only once its engine, digest and timeliness check out (an
// unauthenticated report counts only as a last resort: see Await). Each attempt of a request is a
// message of its own (RFC 3414 wants a fresh msgID and time); an answer to any of them counts.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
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
  // Sends one request and returns the agent's response, discovering the engine first if needed
  // (again when the agent's authenticated answers show it lost its boots or time, and after a few
  // requests in a row without an answer we could believe).
  Result<SnmpResponse> Exchange(Transport& transport, std::uint8_t pduType, std::int32_t requestId,
                                const std::vector<std::string>& oids, std::int32_t maxRepetitions = 0);
  // The same, with the response decoded into `response`, whose bindings are reused (see
  // DecodeVarBinds): a walk passes one response for all its requests.
  Status Exchange(Transport& transport, std::uint8_t pduType, std::int32_t requestId,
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

  // Requests in a row without any answer after which the engine is discovered again.
  static constexpr int kRediscoverAfterSilentRequests = 3;

 private:
  // How the attempts at one message series ended.
  enum class Outcome { Answered, Untimely, TimedOut };
  enum class Trust { Believed, Refused, Untimely };
  // What a datagram is to a request sent as the messages `msgIds`.
  enum class Verdict {
    NotOurs,   // another message's, malformed, or not to be believed
    Untimely,  // signed with our key for one of the messages, but from boots or a time we refuse
    Answer,    // the response or a report
  };

  Status Request(Transport& transport, std::uint8_t pduType, std::int32_t requestId,
                 const std::vector<std::string>& oids, std::int32_t maxRepetitions, SnmpResponse& response);
  Status Discover(Transport& transport);
  Result<Outcome> Attempts(Transport& transport, std::uint8_t pduType, std::int32_t requestId,
                           const std::vector<std::string>& oids, std::int32_t maxRepetitions, Answer& answer);
  Result<Outcome> Await(Transport& transport, std::int32_t requestId, Transport::Clock::time_point deadline,
                        Answer& answer, std::optional<std::string>& heldReport);
  Verdict Read(std::string_view datagram, std::span<const std::int32_t> msgIds, std::int32_t requestId, Answer& answer);
  Trust Believe(std::string_view datagram, const V3Message& msg);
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
  int silentRequests_ = 0;              // requests in a row without an answer we could believe
  bool unknownEngineUnproven_ = false;  // the request ended on an unknownEngineID report not signed
  std::vector<std::int32_t> msgIds_;    // the messages of the request under way
  std::string plain_;                   // decrypted scoped PDU of the last answer
};

}  // namespace rw::snmp
