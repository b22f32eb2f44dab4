/*
 * Declares the step from a device's configured SNMP version to a ready poller. newLocation picks
 * one of the two connection functions by version, and the client it gets back passes into the
 * poller, which becomes its sole owner. Failures come back in the Result, with no poller made.
 */
#pragma once
// Creating a device poller with a real SNMP client of the device's SNMP version.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "devicemetrics/metrics_service.hpp"
#include "devicemetrics/poll_statistics.hpp"
#include "service/config.hpp"
#include "service/fleet.hpp"
#include "snmp/snmp_client.hpp"
#include "train/location.hpp"

namespace rw::train {

// newLocation returns this for a version that is neither 2c nor 3.
inline constexpr Sentinel ErrUnsupportedSNMPVersion{"unsupported SNMP version"};

// Clients that send nothing until their first request.
Result<std::unique_ptr<snmp::SnmpClient>> getV2Conn(std::string_view address, const service::SNMPConfig& cfg);
Result<std::unique_ptr<snmp::SnmpClient>> getV3Conn(std::string_view address, const service::SNMPConfig& cfg);

// Without `statistics` the poller is still made, but it records no fetch statistics.
Result<std::shared_ptr<location>> newLocation(std::string name, std::string deviceType, std::string address,
                                              std::uint8_t version, const service::SNMPConfig& snmpConfig,
                                              std::shared_ptr<devicemetrics::MetricsService> metrics,
                                              const std::map<std::string, std::string>& snmpItems,
                                              const std::map<std::string, fetch::PreferredType>& preferredTypes,
                                              const std::map<std::string, fetch::WalkItem>& walkItems,
                                              std::shared_ptr<devicemetrics::PollStatistics> statistics = nullptr);

}  // namespace rw::train
