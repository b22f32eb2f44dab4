#pragma once
#ifndef RW_INSIDE_TRAIN  // defined for rw_train and its tests alone (cmake/modules.cmake)
#error "train/detail/ is private to src/train: include the module's public headers instead"
#endif
// The SNMP client settings of one device.
#include <string_view>

#include "core/result.hpp"
#include "service/config.hpp"
#include "snmp/snmp_client.hpp"

namespace rw::train {

// The client settings of a device at `address`: SNMPv2c with the community, or SNMPv3 with the
// user-based security model. `retries` more attempts per request (none unless configured), at
// most kMaxOidsPerRequest OIDs each.
Result<snmp::ClientSettings> V2Settings(std::string_view address, const service::SNMPConfig& cfg);
Result<snmp::ClientSettings> V3Settings(std::string_view address, const service::SNMPConfig& cfg);

}  // namespace rw::train
