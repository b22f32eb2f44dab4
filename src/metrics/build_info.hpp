#pragma once
// What the build-info metric reports, and how its labels are written.
#include <chrono>
#include <string>
#include <string_view>

namespace rw::metrics {

// A point in time together with the offset of the zone it was taken in.
struct ZonedTime {
  std::chrono::system_clock::time_point at;
  std::chrono::seconds utcOffset{0};
};

// `at` in the process's local zone.
ZonedTime InLocalZone(std::chrono::system_clock::time_point at);

struct BuildInfoConfig {
  bool Enabled = false;
  std::string AppName;
  std::string Version;
  std::string BuildDate;
  ZonedTime StartTime;
};

// Enabled, with the start time in the local zone.
BuildInfoConfig NewBuildInfoConfig(std::string_view appName, std::string_view version, std::string_view buildDate,
                                   std::chrono::system_clock::time_point startTime);

// RFC 3339 to the whole second: 2025-04-25T14:12:32Z, or with +hh:mm / -hh:mm for other zones.
std::string FormatStartTime(const ZonedTime& time);

// The toolchain that built the program, e.g. "g++ 12.2.0".
std::string_view ToolchainVersion() noexcept;

}  // namespace rw::metrics
