#pragma once
// The names of the SNMPv3 security settings, as the service configuration and railwarden-snmp
// spell them: matched exactly (case and all), without trimming and without a default.
#include <cstdint>
#include <optional>
#include <string_view>

#include "snmp/snmp_client.hpp"

namespace rw::snmp {

std::optional<AuthProtocol> ParseAuthProtocol(std::string_view name) noexcept;
std::optional<PrivProtocol> ParsePrivProtocol(std::string_view name) noexcept;
// The security level as its SNMPv3 message flags (RFC 3412): "noAuthNoPriv" 0, "authNoPriv" 1,
// "authPriv" 3, "reportable" 4.
std::optional<std::uint8_t> ParseSecurityLevel(std::string_view name) noexcept;

// The name a setting parses from; empty for a code that has none.
std::string_view Name(AuthProtocol protocol) noexcept;
std::string_view Name(PrivProtocol protocol) noexcept;
std::string_view SecurityLevelName(std::uint8_t msgFlags) noexcept;

}  // namespace rw::snmp
