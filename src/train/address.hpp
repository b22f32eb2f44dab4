#pragma once
// Device addresses: where a configured device is polled, and the host and port a client talks to.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "service/fleet.hpp"
#include "snmp/snmp_client.hpp"

namespace rw::train {

// The first three parts of `hostIP` and the last part of `ip` ("0.0.0.11:1161" keeps its port).
std::string buildIP(std::string_view hostIP, std::string_view ip);
// The address a device is polled at: its DNS name when there is one (used unchanged; it may carry
// ":port"), else buildIP of its IP. `where` is the device's location, or nullptr for the CCU.
std::string LocationAddress(std::string_view hostIP, const service::DeviceEntry& entry, const service::Location* where);

struct HostAndPort {
  std::string host;
  std::uint16_t port = snmp::kDefaultPort;
};

// "host" or "host:port"; the port part must be a decimal number from 0 to 65535.
Result<HostAndPort> getAddressAndPort(std::string_view address);

}  // namespace rw::train
