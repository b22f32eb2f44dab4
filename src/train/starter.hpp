#pragma once
// Starts one poller per device location of this train's range: switches, then WAPs, then the
// CCU, each as a periodic task of its own.
#include <memory>
#include <string>
#include <vector>

#include "async/periodic_task.hpp"
#include "core/context.hpp"
#include "core/wait_group.hpp"
#include "devicemetrics/metrics_service.hpp"
#include "devicemetrics/poll_statistics.hpp"
#include "service/config.hpp"
#include "service/fleet.hpp"
#include "service/train_config.hpp"
#include "train/location.hpp"

namespace rw::train {

// Poll period when the configuration gives none.
inline constexpr std::chrono::seconds kDefaultInterval{120};

class Starter {
 public:
  // `statistics`, when given (metrics.poll_statistics), receives every poller's fetch statistics.
  Starter(const service::SNMPConfig& snmpConfig, const service::TrainConfig& trainConfig,
          const service::RangeSettings& rsuConfig, std::shared_ptr<devicemetrics::MetricsService> metrics,
          std::shared_ptr<devicemetrics::PollStatistics> statistics = nullptr);
  // Must outlive the pollers' threads: it owns their tasks, and waits for them when destroyed.
  ~Starter();
  Starter(const Starter&) = delete;
  Starter& operator=(const Starter&) = delete;

  // Creates and starts every poller; returns once all are started.
  void Start(const Context& ctx, WaitGroup& wg);

  const std::vector<std::shared_ptr<location>>& locations() const noexcept { return locations_; }
  const std::vector<std::unique_ptr<async::PeriodicTask>>& Tasks() const noexcept { return tasks_; }

 private:
  void startSwitches(const Context& ctx, WaitGroup& wg);
  void startWAPs(const Context& ctx, WaitGroup& wg);
  void StartLocations(const Context& ctx, WaitGroup& wg, std::string_view deviceType,
                      const std::shared_ptr<service::DeviceEntry>& entry);
  void startDeviceEntry(const Context& ctx, WaitGroup& wg, const std::string& name, const std::string& deviceType,
                        const service::DeviceEntry* entry, const service::Location* where);
  std::string getLocationAddress(const service::DeviceEntry& entry, const service::Location* where) const;

  const service::SNMPConfig& snmpConfig_;
  const service::TrainConfig& trainConfig_;
  const service::RangeSettings& rsuConfig_;
  std::shared_ptr<devicemetrics::MetricsService> metrics_;
  std::shared_ptr<devicemetrics::PollStatistics> statistics_;
  std::vector<std::shared_ptr<location>> locations_;
  std::vector<std::unique_ptr<async::PeriodicTask>> tasks_;
};

std::unique_ptr<Starter> NewStarter(const service::SNMPConfig& snmpConfig, const service::TrainConfig& trainConfig,
                                    const service::RangeSettings& rsuConfig,
                                    std::shared_ptr<devicemetrics::MetricsService> metrics,
                                    std::shared_ptr<devicemetrics::PollStatistics> statistics = nullptr);

}  // namespace rw::train
