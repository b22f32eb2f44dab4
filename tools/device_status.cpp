#include "device_status.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace rw::tools {
namespace {

constexpr std::string_view kDeviceInfo = "railwarden_device_info";
constexpr std::string_view kLastSuccess = "railwarden_poll_last_success_timestamp_seconds";
constexpr std::string_view kFailures = "railwarden_poll_failures_total";
constexpr std::string_view kConnectedSuffix = "_connected";
constexpr std::string_view kUnknownAddress = "?";

std::string Label(const Sample& sample, std::string_view name) {
  auto it = sample.labels.find(name);
  return it == sample.labels.end() ? std::string() : it->second;
}

}  // namespace

std::vector<DeviceStatus> DeviceStatuses(const std::vector<Sample>& samples) {
  std::map<std::string, DeviceStatus> devices;
  auto entry = [&devices](const std::string& name) -> DeviceStatus& {
    auto [it, added] = devices.try_emplace(name);
    if (added)
      it->second = DeviceStatus{
          .device = name, .address = std::string(kUnknownAddress), .connected = {}, .lastSuccess = 0, .failures = {}};
    return it->second;
  };
  for (const Sample& s : samples) {
    if (s.name == kDeviceInfo) {
      entry(Label(s, "device")).address = Label(s, "address");
    } else if (s.name == kLastSuccess) {
      DeviceStatus& d = entry(Label(s, "device"));
      d.lastSuccess = std::max(d.lastSuccess, s.value);
    } else if (s.name == kFailures) {
      DeviceStatus& d = entry(Label(s, "device"));
      if (s.value > 0) d.failures[Label(s, "reason")] += static_cast<std::uint64_t>(s.value);
    }
  }
  // A device gauge named DEVICE_connected of the boolean kind. With the poll statistics the devices
  // are known, and a device value that only ends the same way (CCU_main_link_connected) is not taken
  // for a device; without them these gauges are all that tells which devices there are.
  const bool known = !devices.empty();
  for (const Sample& s : samples) {
    if (!s.name.ends_with(kConnectedSuffix) || Label(s, "value_type") != "bool") continue;
    const std::string device = s.name.substr(0, s.name.size() - kConnectedSuffix.size());
    if (known && !devices.contains(device)) continue;
    entry(device).connected = s.value == 1;
  }
  std::vector<DeviceStatus> out;
  for (auto& [name, status] : devices) out.push_back(std::move(status));
  return out;
}

std::string Age(double now, double then) {
  const auto seconds = static_cast<long long>(std::max(0.0, std::floor(now - then)));
  if (seconds < 60) return fmt::format("{}s", seconds);
  if (seconds < 3600) return fmt::format("{}m{:02}s", seconds / 60, seconds % 60);
  if (seconds < 86400) return fmt::format("{}h{:02}m", seconds / 3600, seconds % 3600 / 60);
  return fmt::format("{}d{:02}h", seconds / 86400, seconds % 86400 / 3600);
}

std::string StatusTable(const std::vector<DeviceStatus>& devices, double now) {
  std::size_t nameWidth = 6, addressWidth = 7;  // the headers' widths
  for (const DeviceStatus& d : devices) {
    nameWidth = std::max(nameWidth, d.device.size());
    addressWidth = std::max(addressWidth, d.address.size());
  }
  std::string out = fmt::format("{:<{}}  {:<{}}  {:<9}  {:<12}  {}\n", "DEVICE", nameWidth, "ADDRESS", addressWidth,
                                "CONNECTED", "LAST ANSWER", "FAILURES");
  for (const DeviceStatus& d : devices) {
    std::string connected = d.connected ? (*d.connected ? "yes" : "no") : (d.Down() ? "no" : "not yet");
    std::string last = d.lastSuccess > 0 ? Age(now, d.lastSuccess) + " ago" : "never";
    std::string failures;
    for (const auto& [reason, count] : d.failures) {
      failures += fmt::format("{}{}={}", failures.empty() ? "" : " ", reason, count);
    }
    out += fmt::format("{:<{}}  {:<{}}  {:<9}  {:<12}  {}\n", d.device, nameWidth, d.address, addressWidth, connected,
                       last, failures.empty() ? "-" : failures);
  }
  return out;
}

}  // namespace rw::tools
