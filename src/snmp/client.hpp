#pragma once
// The SNMP client of one device: SNMPv2c or SNMPv3 over one connected UDP socket, each request
// tried once and then as often again as the settings' retries allow, Get and the walks.
#include <memory>
#include <optional>
#include <random>

#include "snmp/snmp_client.hpp"
#include "snmp/transport.hpp"
#include "snmp/usm_session.hpp"

namespace rw::snmp {

// Reads one datagram as the SNMPv2c answer to request `requestId`; nothing when it is not that
// answer (another request's, not a response, or malformed).
std::optional<SnmpResponse> ReadV2cAnswer(std::string_view datagram, std::int32_t requestId);
// The same into `response`, whose bindings are reused (see DecodeVarBinds); false when it is not
// that answer (`response` then holds nothing to read).
bool ReadV2cAnswer(std::string_view datagram, std::int32_t requestId, SnmpResponse& response);

class Client final : public SnmpClient {
 public:
  explicit Client(ClientSettings settings);
  // Over a link of the caller's (tests script the agent and the clock behind one).
  Client(ClientSettings settings, std::unique_ptr<Transport> transport);
  // The SNMPv3 session refers to settings_ and the message counter of this very object.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  Client(Client&&) = delete;
  Client& operator=(Client&&) = delete;

  Status Connect() override;
  Result<SnmpResponse> Get(const std::vector<std::string>& oids) override;
  Status Walk(std::string_view root, const WalkFunc& fn) override;
  void CancelWith(std::stop_token token) override { cancel_ = std::move(token); }

 private:
  // One request; the answer is decoded into `response`, reusing its bindings.
  Status Request(std::uint8_t pduType, const std::vector<std::string>& oids, std::int32_t maxRepetitions,
                 SnmpResponse& response);
  Status ExchangeV2c(std::uint8_t pduType, std::int32_t requestId, const std::vector<std::string>& oids,
                     std::int32_t maxRepetitions, SnmpResponse& response);
  Status WalkRoot(const std::string& root, const WalkFunc& fn);
  std::int32_t NextRequestId();
  std::int32_t NextMsgId();

  ClientSettings settings_;
  std::unique_ptr<Transport> transport_;
  std::unique_ptr<UsmSession> usm_;
  bool connected_ = false;
  std::uint32_t requestId_ = 0;
  std::uint32_t msgId_ = 0;
  std::string request_;  // the SNMPv2c request being sent, its storage kept for the next one
  std::stop_token cancel_;
};

}  // namespace rw::snmp
