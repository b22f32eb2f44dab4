#pragma once
// The service configuration file's records and the SNMPv3 security settings resolved from it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/secret.hpp"
#include "logging/config.hpp"
#include "metrics/config.hpp"
#include "snmp/snmp_client.hpp"

namespace rw::service {

inline constexpr Sentinel ErrInvalidAuthProtocol{"invalid auth protocol"};
inline constexpr Sentinel ErrInvalidPrivProtocol{"invalid priv protocol"};
inline constexpr Sentinel ErrInvalidSecurityLevel{"invalid security level"};

// The SNMPv2c community when neither the configuration nor railwarden-snmp's command line names one.
inline constexpr std::string_view kDefaultCommunity = "kertum";

struct SNMPConfig {
  std::chrono::nanoseconds Interval{0};  // 0: the poller start-up uses its default
  std::chrono::nanoseconds Timeout{0};
  std::string User;
  std::string SecurityLevel;
  std::uint8_t ResolvedSecurityLevel = 0;  // SNMPv3 message flags (RFC 3412); set by FillSnmpValues
  std::string AuthProtocol;
  snmp::AuthProtocol ResolvedAuthProtocol{};  // set by FillSnmpValues (0 names no protocol)
  Secret AuthPass;
  std::string PrivProtocol;
  snmp::PrivProtocol ResolvedPrivProtocol{};  // set by FillSnmpValues (0 names no protocol)
  Secret PrivPass;
  std::string Community;
  // 0: tables are walked with GetNext; N > 0: with GetBulk of N repetitions (same bindings).
  std::int64_t maxRepetitions = 0;
  // How often a request without an answer is sent again (0: one attempt).
  std::int64_t retries = 0;

  // Resolves the three security texts (exact, case-sensitive), defaults the community and checks
  // the walk repetitions and the retries. The first failure is returned at once.
  Status FillSnmpValues();
};

struct ServiceConfig {
  std::int64_t Port = 0;
  SNMPConfig snmp;
  std::string FleetFile;
};

struct Config {
  logging::Config logging;
  ServiceConfig service;
  std::optional<metrics::Config> metrics;  // absent when the file has no `metrics` key
};

inline Config NewConfig() { return Config{}; }

// The resolved fields are deliberately not described: no source may set them.
template <typename Fields>
void Describe(Fields& f, SNMPConfig& c) {
  f.Field("interval", c.Interval);
  f.Field("timeout", c.Timeout);
  f.Field("user", c.User);
  f.Field("security_level", c.SecurityLevel);
  f.Field("auth_protocol", c.AuthProtocol);
  f.Field("auth_pass", c.AuthPass);
  f.Field("priv_protocol", c.PrivProtocol);
  f.Field("priv_pass", c.PrivPass);
  f.Field("community", c.Community);
  f.Field("max_repetitions", c.maxRepetitions);
  f.Field("retries", c.retries);
}

template <typename Fields>
void Describe(Fields& f, ServiceConfig& c) {
  f.Field("port", c.Port);
  f.Field("snmp", c.snmp);
  f.Field("fleet_file", c.FleetFile);
}

template <typename Fields>
void Describe(Fields& f, Config& c) {
  f.Field("logging", c.logging);
  f.Field("service", c.service);
  f.Field("metrics", c.metrics);
}

}  // namespace rw::service
