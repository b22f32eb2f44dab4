/*
 * Turns the configured device entries into running periodic tasks. The switch and WAP entries are
 * expanded into one device per location, while the CCU goes straight to the common last step. That
 * step resolves the address, builds the poller, wraps it in a task and starts it on the caller's
 * context and wait group. The Starter keeps both the pollers and their tasks, so it has to stay
 * alive while they run.
 */
#include "train/starter.hpp"

#include <fmt/format.h>

#include "logging/log.hpp"
#include "train/address.hpp"
#include "train/new_location.hpp"

namespace rw::train {
// The three configurations are held by reference, so they must outlive the Starter; the metrics
// and statistics are shared.
Starter::Starter(const service::SNMPConfig& snmpConfig, const service::TrainConfig& trainConfig,
                 const service::RangeSettings& rsuConfig, std::shared_ptr<devicemetrics::MetricsService> metrics,
                 std::shared_ptr<devicemetrics::PollStatistics> statistics)
    : snmpConfig_(snmpConfig),
      trainConfig_(trainConfig),
      rsuConfig_(rsuConfig),
      metrics_(std::move(metrics)),
      statistics_(std::move(statistics)) {}

// Members are destroyed in reverse order of declaration, so the tasks go before the pollers in
// locations_.
Starter::~Starter() = default;

std::unique_ptr<Starter> NewStarter(const service::SNMPConfig& snmpConfig, const service::TrainConfig& trainConfig,
                                    const service::RangeSettings& rsuConfig,
                                    std::shared_ptr<devicemetrics::MetricsService> metrics,
                                    std::shared_ptr<devicemetrics::PollStatistics> statistics) {
  return std::make_unique<Starter>(snmpConfig, trainConfig, rsuConfig, std::move(metrics), std::move(statistics));
}

void Starter::Start(const Context& ctx, WaitGroup& wg) {
  startSwitches(ctx, wg);
  startWAPs(ctx, wg);
  // The CCU is one device at the entry's own address; its location map is not read.
  if (rsuConfig_.CCU) startDeviceEntry(ctx, wg, "main", "CCU", rsuConfig_.CCU.get(), nullptr);
}

void Starter::startSwitches(const Context& ctx, WaitGroup& wg) {
  StartLocations(ctx, wg, "switches", rsuConfig_.Switches);
}

void Starter::startWAPs(const Context& ctx, WaitGroup& wg) { StartLocations(ctx, wg, "WAPs", rsuConfig_.WAPs); }

void Starter::StartLocations(const Context& ctx, WaitGroup& wg, std::string_view deviceType,
                             const std::shared_ptr<service::DeviceEntry>& entry) {
  // A device type that is not configured has a null entry and starts nothing.
  if (!entry) return;
  for (const auto& [name, where] : entry->Location) {
    startDeviceEntry(ctx, wg, name, std::string(deviceType), entry.get(), &where);
  }
}

void Starter::startDeviceEntry(const Context& ctx, WaitGroup& wg, const std::string& name,
                               const std::string& deviceType, const service::DeviceEntry* entry,
                               const service::Location* where) {
  // Either kind of item is enough for a poller; only an entry lacking both is skipped.
  if (entry == nullptr || (entry->SNMPItems.empty() && entry->WalkItems.empty())) {
    LOG_DEBUG("device {} has no snmp or walk items to query", name);
    return;
  }
  std::string address = getLocationAddress(*entry, where);
  auto poller = newLocation(name, deviceType, address, entry->ResolvedVersion, snmpConfig_, metrics_, entry->SNMPItems,
                            entry->PreferredTypes, entry->WalkItems, statistics_);
  // A failure costs only this device: it is logged and the caller goes on with the next. `address`
  // is still intact here because newLocation took a copy.
  if (!poller) {
    LOG_ERROR_ERR(poller.error(), "error creating fetcher for {}: {}", deviceType, address);
    return;
  }
  // Only an interval of exactly zero is replaced, by 120 s; a setting of 30 s stays 30 s.
  auto interval = snmpConfig_.Interval == std::chrono::nanoseconds::zero() ? kDefaultInterval : snmpConfig_.Interval;
  // The poller's shared_ptr is copied into this call, since it is moved into locations_ below.
  auto task = async::NewPeriodicTask(fmt::format("task-{}-{}", deviceType, address), *poller,
                                     {.interval = interval, .maxLogLines = kMaxLogLines});
  task->Start(ctx, wg);
  // Moving the unique_ptr leaves the started task at its place in memory, so this may follow
  // Start.
  tasks_.push_back(std::move(task));
  locations_.push_back(std::move(*poller));
}

std::string Starter::getLocationAddress(const service::DeviceEntry& entry, const service::Location* where) const {
  return LocationAddress(trainConfig_.HostIP, entry, where);
}

}  // namespace rw::train
