/*
 * Turns the configured SNMP security texts into resolved codes, fills in a default community and
 * range-checks two request limits. The steps run in a fixed order and the first failure returns,
 * so fields resolved before it keep their new values and later ones stay untouched.
 */
#include <fmt/format.h>

#include <limits>

#include "service/config.hpp"
#include "snmp/security_names.hpp"
#include "snmp/snmp_client.hpp"

namespace rw::service {

Status SNMPConfig::FillSnmpValues() {
  const std::optional<snmp::AuthProtocol> authCode = snmp::ParseAuthProtocol(AuthProtocol);
  if (!authCode) {
    return Fail(WrapPrefix(ErrInvalidAuthProtocol,
                           fmt::format("snmp authentication protocol '{}' not supported", AuthProtocol)));
  }
  ResolvedAuthProtocol = *authCode;

  const std::optional<snmp::PrivProtocol> privCode = snmp::ParsePrivProtocol(PrivProtocol);
  if (!privCode) {
    return Fail(WrapPrefix(ErrInvalidPrivProtocol, fmt::format("snmp priv protocol '{}' not supported", PrivProtocol)));
  }
  ResolvedPrivProtocol = *privCode;

  const std::optional<std::uint8_t> level = snmp::ParseSecurityLevel(SecurityLevel);
  if (!level) {
    return Fail(
        WrapPrefix(ErrInvalidSecurityLevel, fmt::format("snmp security level '{}' not supported", SecurityLevel)));
  }
  ResolvedSecurityLevel = *level;

  // An empty community is replaced, not refused; this is reached only once all three security
  // texts have parsed.
  if (Community.empty()) Community = std::string(kDefaultCommunity);

  // The request field is a non-negative 32-bit integer.
  if (maxRepetitions < 0 || maxRepetitions > std::numeric_limits<std::int32_t>::max()) {
    return Fail(Error(fmt::format("service.snmp.max_repetitions {} out of range (0 to {})", maxRepetitions,
                                  std::numeric_limits<std::int32_t>::max())));
  }
  // Both bounds are inclusive: 0 and kMaxRetries pass, -1 and kMaxRetries + 1 fail.
  if (retries < 0 || retries > snmp::kMaxRetries) {
    return Fail(Error(fmt::format("service.snmp.retries {} out of range (0 to {})", retries, snmp::kMaxRetries)));
  }
  return {};
}

}  // namespace rw::service
