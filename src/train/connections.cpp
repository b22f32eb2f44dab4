// SNMP client settings of a device. Every setting not made here stays at the client's default.
#include <fmt/format.h>

#include "service/decimal.hpp"
#include "train/address.hpp"
#include "train/detail/connections.hpp"

namespace rw::train {
namespace {

Result<snmp::ClientSettings> CommonSettings(std::string_view address, const service::SNMPConfig& cfg) {
  auto hostPort = getAddressAndPort(address);
  if (!hostPort) return Fail(hostPort.error());
  snmp::ClientSettings settings;
  settings.target = std::move(hostPort->host);
  settings.Port = hostPort->port;
  settings.Timeout = cfg.Timeout;                             // of each attempt: no back-off
  settings.retries = static_cast<std::int32_t>(cfg.retries);  // range checked with the configuration
  settings.maxOids = snmp::kMaxOidsPerRequest;
  settings.maxRepetitions = static_cast<std::int32_t>(cfg.maxRepetitions);  // range checked with the configuration
  return settings;
}

}  // namespace

Result<snmp::ClientSettings> V2Settings(std::string_view address, const service::SNMPConfig& cfg) {
  auto settings = CommonSettings(address, cfg);
  if (!settings) return settings;
  settings->Version = snmp::kVersion2c;
  settings->Community = cfg.Community;
  return settings;
}

Result<snmp::ClientSettings> V3Settings(std::string_view address, const service::SNMPConfig& cfg) {
  auto settings = CommonSettings(address, cfg);
  if (!settings) return settings;
  settings->Version = snmp::kVersion3;
  settings->msgFlags = cfg.ResolvedSecurityLevel;
  settings->userName = cfg.User;
  settings->auth = cfg.ResolvedAuthProtocol;
  settings->authPassphrase = cfg.AuthPass;
  settings->priv = cfg.ResolvedPrivProtocol;
  settings->privPassphrase = cfg.PrivPass;
  return settings;
}

}  // namespace rw::train
