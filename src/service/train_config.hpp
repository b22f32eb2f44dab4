#pragma once
// The identity of the train unit this process runs on, read from the platform's environment.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace rw::service {

struct TrainConfig {
  bool PaaSEnv = false;
  std::string Hostname;
  std::string ZARNRSUType;
  std::string ZARNRSUKVLSubType;
  std::string ZARNRSUSubType;
  std::string ZARNRSUNumber;
  bool ZARNFeaturePAAS = false;
  bool ZARNFeatureHybridPAAS = false;
  bool SecApp = false;
  bool ZARNRSUTestWall = false;
  std::string HostIP;        // first IPv4 address of the unit's host, dotted
  std::string TrainSubType;  // effective sub-type

  // The sub-type source depends on the environment; the train type stands in when it is empty.
  void FillTrainSubType();
};

// The deployment setting that names the unit's host in the PaaS environment, and its default.
// The template holds exactly one placeholder, "{}" or "%s", that receives the RSU number.
inline constexpr std::string_view kPaaSHostnameTemplateVariable = "RAILWARDEN_PAAS_HOSTNAME_TEMPLATE";
inline constexpr std::string_view kDefaultPaaSHostnameTemplate = "rsu-{}";

// The template filled with the RSU number, or an error when it has not exactly one placeholder.
Result<std::string> FillHostnameTemplate(std::string_view hostTemplate, std::string_view rsuNumber);

// One resolved address: an IPv4 address in its 4 bytes, or an IPv6 address in its 16.
struct Address {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};
};

// The first IPv4 address (a v4-mapped IPv6 address counts, by its IPv4 part), dotted.
std::optional<std::string> FirstIPv4(std::span<const Address> addresses);

// The operating system's resolver (hosts file, DNS), all families, in its order.
Result<std::vector<Address>> ResolveHost(const std::string& host);

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
using HostResolver = std::function<Result<std::vector<Address>>(const std::string& host)>;

// Reads the variables in order (the first missing required one, or unparsable one, fails), picks
// the host, resolves it to its first IPv4 address, and settles the sub-type.
Result<TrainConfig> LoadTrainConfig(const EnvLookup& lookup, const HostResolver& resolve);
// The process environment and the system resolver.
Result<TrainConfig> LoadTrainConfig();

}  // namespace rw::service
