#pragma once
// The poller of one physical device: its SNMP client, its getter and one walker per table.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "async/periodic_task.hpp"
#include "devicemetrics/metrics_service.hpp"
#include "devicemetrics/poll_statistics.hpp"
#include "fetch/fetcher.hpp"
#include "service/fleet.hpp"
#include "snmp/snmp_client.hpp"

namespace rw::train {

// The clocks a poller reads: the wall clock for the time of a fetch (handed on with its values, and
// its last success), a steady one for how long it took.
struct PollClocks {
  std::function<std::chrono::system_clock::time_point()> wall = [] { return std::chrono::system_clock::now(); };
  std::function<std::chrono::steady_clock::time_point()> steady = [] { return std::chrono::steady_clock::now(); };
};

// The fetcher label of the poll statistics: "getter" for the scalar items, "walker:" and the walk
// item's name for each table.
inline constexpr std::string_view kGetterLabel = "getter";
inline constexpr std::string_view kWalkerLabelPrefix = "walker:";

// Identical failures of a device left unlogged after a logged one: its cycles' (the task runner's)
// and its walks' that cannot be laid out (the walkers').
inline constexpr int kMaxLogLines = 50;

class location : public async::Task {
 public:
  // Creating a poller sends nothing over the network. With `statistics` (metrics.poll_statistics)
  // its fetchers' series are made here and every cycle records into them.
  location(std::string name, std::string deviceType, std::string address, std::unique_ptr<snmp::SnmpClient> snmpConn,
           std::shared_ptr<devicemetrics::MetricsService> metrics, const std::map<std::string, std::string>& snmpItems,
           const std::map<std::string, fetch::PreferredType>& preferredTypes,
           const std::map<std::string, fetch::WalkItem>& walkItems,
           std::shared_ptr<devicemetrics::PollStatistics> statistics = nullptr, PollClocks clocks = {});

  // Connects once (until that succeeds), then performs one poll cycle. The request under way ends
  // when `ctx` is cancelled: the cycle then records nothing more and fails with ErrCancelled.
  Status Run(const Context& ctx) override;
  // A poller holds nothing that needs closing.
  void Stop() override {}
  // "'switches' (sw1 - 10.0.0.5)"
  std::string String() const;

 private:
  // `counted`: the fetchers, from the first, whose outcome this cycle has counted.
  Status retrieve(std::size_t& counted);

  std::string name_;
  std::string deviceType_;
  std::string address_;
  std::string source_;  // "switches_sw1": the device part of its values' names
  std::unique_ptr<snmp::SnmpClient> snmpConn_;
  std::shared_ptr<devicemetrics::MetricsService> metrics_;
  std::vector<std::unique_ptr<fetch::Fetcher>> fetchers_;  // the getter first, then the walkers
  std::shared_ptr<devicemetrics::PollStatistics> statistics_;
  // One per fetcher, in the same order; empty without poll statistics.
  std::vector<devicemetrics::PollStatistics::FetcherSeries*> series_;
  PollClocks clocks_;
  bool connectionEstablished_ = false;
  bool connected_ = false;
};

}  // namespace rw::train
