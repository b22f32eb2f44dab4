// Kept apart from the poller itself: only this part creates real SNMP clients.
#include "train/new_location.hpp"

#include "train/detail/connections.hpp"

namespace rw::train {

// Settings that cannot be built are returned as the error here, before a client is created.
// Otherwise they are moved into the new client, so nothing of them is kept in this function.
Result<std::unique_ptr<snmp::SnmpClient>> getV2Conn(std::string_view address, const service::SNMPConfig& cfg) {
  auto settings = V2Settings(address, cfg);
  if (!settings) return Fail(settings.error());
  return snmp::NewClient(std::move(*settings));
}

Result<std::unique_ptr<snmp::SnmpClient>> getV3Conn(std::string_view address, const service::SNMPConfig& cfg) {
  auto settings = V3Settings(address, cfg);
  if (!settings) return Fail(settings.error());
  return snmp::NewClient(std::move(*settings));
}

Result<std::shared_ptr<location>> newLocation(std::string name, std::string deviceType, std::string address,
                                              std::uint8_t version, const service::SNMPConfig& snmpConfig,
                                              std::shared_ptr<devicemetrics::MetricsService> metrics,
                                              const std::map<std::string, std::string>& snmpItems,
                                              const std::map<std::string, fetch::PreferredType>& preferredTypes,
                                              const std::map<std::string, fetch::WalkItem>& walkItems,
                                              std::shared_ptr<devicemetrics::PollStatistics> statistics) {
  // The result starts as a failure and is replaced only when one of the two versions below
  // matches. Any other version therefore keeps ErrUnsupportedSNMPVersion and leaves through the
  // same check as a failed client.
  Result<std::unique_ptr<snmp::SnmpClient>> conn = Fail(ErrUnsupportedSNMPVersion);
  if (version == snmp::kVersion2c) conn = getV2Conn(address, snmpConfig);
  if (version == snmp::kVersion3) conn = getV3Conn(address, snmpConfig);
  if (!conn) return Fail(conn.error());
  // The address is moved only now, because the client functions above read it through a
  // string_view. No clocks are passed, so the poller runs on the real wall and steady clocks.
  return std::make_shared<location>(std::move(name), std::move(deviceType), std::move(address), std::move(*conn),
                                    std::move(metrics), snmpItems, preferredTypes, walkItems, std::move(statistics));
}

}  // namespace rw::train
