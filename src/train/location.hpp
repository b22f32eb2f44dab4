#pragma once
// The poller of one physical device: its SNMP client, its getter and one walker per table.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "async/periodic_task.hpp"
#include "devicemetrics/metrics_service.hpp"
#include "service/fleet.hpp"
#include "snmp/fetcher.hpp"
#include "snmp/snmp_client.hpp"

namespace rw::train {

class location : public async::Task {
 public:
  // Creating a poller sends nothing over the network.
  location(std::string name, std::string deviceType, std::string address, std::unique_ptr<snmp::SnmpClient> snmpConn,
           std::shared_ptr<devicemetrics::MetricsService> metrics, const std::map<std::string, std::string>& snmpItems,
           const std::map<std::string, service::PreferredType>& preferredTypes,
           const std::map<std::string, service::WalkItem>& walkItems);

  // Connects once (until that succeeds), then performs one poll cycle.
  Status Run(const Context& ctx) override;
  // A poller holds nothing that needs closing.
  void Stop() override {}
  // "'switches' (sw1 - 10.0.0.5)"
  std::string String() const;

 private:
  Status retrieve();

  std::string name_;
  std::string deviceType_;
  std::string address_;
  std::unique_ptr<snmp::SnmpClient> snmpConn_;
  std::shared_ptr<devicemetrics::MetricsService> metrics_;
  std::vector<std::unique_ptr<snmp::Fetcher>> fetchers_;  // the getter first, then the walkers
  bool connectionEstablished_ = false;
  bool connected_ = false;
};

}  // namespace rw::train
