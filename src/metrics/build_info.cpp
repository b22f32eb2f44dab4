/*
 * Builds the record behind the build-info labels and writes its start time as text. The zone's
 * offset is looked up once, when the record is made, and travels with the instant. FormatStartTime
 * therefore needs no zone lookup of its own and gives the same text whenever it runs.
 */
#include "metrics/build_info.hpp"

#include <fmt/format.h>

#include <ctime>

namespace rw::metrics {

ZonedTime InLocalZone(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  localtime_r(&t, &local);
  return ZonedTime{at, std::chrono::seconds(local.tm_gmtoff)};
}

BuildInfoConfig NewBuildInfoConfig(std::string_view appName, std::string_view version, std::string_view buildDate,
                                   std::chrono::system_clock::time_point startTime) {
  return BuildInfoConfig{true, std::string(appName), std::string(version), std::string(buildDate),
                         InLocalZone(startTime)};
}

std::string FormatStartTime(const ZonedTime& time) {
  // Floor, not a cast, so that an instant before 1970 also drops to the earlier second.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time.at) + time.utcOffset;
  const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
  std::tm wall{};
  gmtime_r(&t, &wall);  // the zone's wall clock: UTC shifted by the offset
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", wall.tm_year + 1900, wall.tm_mon + 1,
                                wall.tm_mday, wall.tm_hour, wall.tm_min, wall.tm_sec);
  const long offset = static_cast<long>(time.utcOffset.count());
  if (offset == 0) {
    out.push_back('Z');
  } else {
    // The sign is taken apart first, as division and remainder would both carry it: -12600 s gives
    // 210 minutes, written "-03:30".
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    out += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  }
  return out;
}

std::string_view ToolchainVersion() noexcept {
#if defined(__clang__)
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "g++ " __VERSION__;
#else
  return "unknown";
#endif
}

}  // namespace rw::metrics
