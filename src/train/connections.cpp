// SNMP client settings of a device. Every setting not made here stays at the client's default.
#include <fmt/format.h>

#include "service/decimal.hpp"
#include "train/address.hpp"
#include "train/connections.hpp"

namespace rw::train {
namespace {

Result<snmp::ClientSettings> commonSettings(std::string_view address, const service::SNMPConfig& cfg) {
  auto hostPort = getAddressAndPort(address);
  if (!hostPort) return Fail(hostPort.error());
  snmp::ClientSettings settings;
  settings.Target = std::move(hostPort->host);
  settings.Port = hostPort->port;
  settings.Timeout = cfg.Timeout;                             // of each attempt: no back-off
  settings.Retries = static_cast<std::int32_t>(cfg.Retries);  // range checked with the configuration
  settings.MaxOids = snmp::kMaxOidsPerRequest;
  settings.MaxRepetitions = static_cast<std::int32_t>(cfg.MaxRepetitions);  // range checked with the configuration
  return settings;
}

}  // namespace

Result<snmp::ClientSettings> v2Settings(std::string_view address, const service::SNMPConfig& cfg) {
  auto settings = commonSettings(address, cfg);
  if (!settings) return settings;
  settings->Version = snmp::kVersion2c;
  settings->Community = cfg.Community;
  return settings;
}

Result<snmp::ClientSettings> v3Settings(std::string_view address, const service::SNMPConfig& cfg) {
  auto settings = commonSettings(address, cfg);
  if (!settings) return settings;
  settings->Version = snmp::kVersion3;
  settings->MsgFlags = cfg.ResolvedSecurityLevel;
  settings->UserName = cfg.User;
  settings->Auth = cfg.ResolvedAuthProtocol;
  settings->AuthPassphrase = cfg.AuthPass;
  settings->Priv = cfg.ResolvedPrivProtocol;
  settings->PrivPassphrase = cfg.PrivPass;
  return settings;
}

}  // namespace rw::train
