#pragma once
// What railwarden-status makes of one scrape of the service's /metrics: a row per device with its
// address, whether its last poll cycle reached it, when it last answered and why it failed.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "exposition_reader.hpp"

namespace rw::tools {

struct DeviceStatus {
  std::string device;   // its source name, the start of its gauges' names (switches_front)
  std::string address;  // HOST:PORT, or "?" when the service does not say
  // The device's `connected` gauge: absent until a cycle has run after its connection was made
  // (a host name that never resolves keeps it absent).
  std::optional<bool> connected;
  double lastSuccess = 0;                         // the latest success of any of its fetchers, Unix seconds; 0: never
  std::map<std::string, std::uint64_t> failures;  // by reason, only those not 0, over its fetchers
  // Down: its last cycle reached it with nothing, or it has failed without ever connecting.
  bool Down() const { return connected ? !*connected : !failures.empty(); }
};

// The devices the scrape names (poll statistics: railwarden_device_info and the railwarden_poll_*
// families; and every device's `connected` gauge), sorted by name.
std::vector<DeviceStatus> DeviceStatuses(const std::vector<Sample>& samples);

// "12s", "3m04s", "5h07m", "2d03h": how long ago `then` was, seen at `now` (Unix seconds).
std::string Age(double now, double then);

// The table railwarden-status prints: a header and a line per device.
std::string StatusTable(const std::vector<DeviceStatus>& devices, double now);

}  // namespace rw::tools
