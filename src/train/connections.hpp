#pragma once
// The SNMP client settings of one device.
#include <string_view>

#include "core/result.hpp"
#include "service/config.hpp"
#include "snmp/snmp_client.hpp"

namespace rw::train {

// The client settings of a device at `address`: SNMPv2c with the community, or SNMPv3 with the
// user-based security model. `retries` more attempts per request (none unless configured), at
// most kMaxOidsPerRequest OIDs each.
Result<snmp::ClientSettings> v2Settings(std::string_view address, const service::SNMPConfig& cfg);
Result<snmp::ClientSettings> v3Settings(std::string_view address, const service::SNMPConfig& cfg);

}  // namespace rw::train
