/*
 * Reads the unit's identity from environment variables, chooses a host name, resolves it to an
 * IPv4 address and derives the sub-type. Tables of variable name, field name and member pointer
 * drive two generic readers, ReadBool and ReadText, which write into one TrainConfig.
 * LoadTrainConfig stops at the first error, and its order matters because the host and the
 * sub-type both depend on variables read earlier. The environment and the resolver are passed in
 * as functions; the overload without arguments supplies the process environment and ResolveHost.
 */
#include "service/train_config.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include "config/scalars.hpp"

namespace rw::service {
namespace {

// How a variable fills its field.
enum class Rule { Required, Optional };

struct TextVariable {
  std::string_view name;
  std::string_view field;
  Rule rule;
  std::string TrainConfig::*target;
};

struct BoolVariable {
  std::string_view name;
  std::string_view field;
  std::optional<std::string_view> fallback;
  bool TrainConfig::*target;
};

Error Missing(std::string_view name) { return Error(fmt::format("required key {} missing value", name)); }

Status ReadBool(const EnvLookup& lookup, const BoolVariable& v, TrainConfig& out) {
  std::optional<std::string> value = lookup(v.name);
  // The fallback stands in only for an unset variable and goes through the same parser as a real
  // value.
  if (!value && v.fallback) value = std::string(*v.fallback);
  if (!value) return {};
  const std::optional<bool> parsed = config::ParseBoolText(*value);
  if (!parsed) {
    return Fail(Error(
        fmt::format("assigning {} to {}: converting '{}' to type bool: invalid syntax", v.name, v.field, *value)));
  }
  out.*v.target = *parsed;
  return {};
}

Status ReadText(const EnvLookup& lookup, const TextVariable& v, TrainConfig& out) {
  std::optional<std::string> value = lookup(v.name);
  // Only an unset variable counts as missing: one set to the empty string satisfies Required and
  // is stored as empty.
  if (!value) {
    if (v.rule == Rule::Required) return Fail(Missing(v.name));
    return {};
  }
  out.*v.target = std::move(*value);
  return {};
}

// The variables in the order they are read; a failure stops the reading.
Status ReadVariables(const EnvLookup& lookup, TrainConfig& out) {
  const BoolVariable paas{"PAAS_ENV", "PaaSEnv", "false", &TrainConfig::PaaSEnv};
  const TextVariable texts[] = {
      {"HOSTNAME", "Hostname", Rule::Required, &TrainConfig::Hostname},
      {"ZARN_RSU_TYPE", "ZARNRSUType", Rule::Required, &TrainConfig::ZARNRSUType},
      {"ZARN_RSU_KVL_SUBTYPE", "ZARNRSUKVLSubType", Rule::Optional, &TrainConfig::ZARNRSUKVLSubType},
      {"ZARN_RSU_SUB_TYPE", "ZARNRSUSubType", Rule::Optional, &TrainConfig::ZARNRSUSubType},
      {"ZARN_RSU_NR", "ZARNRSUNumber", Rule::Required, &TrainConfig::ZARNRSUNumber},
  };
  // Without a fallback an unset flag stays false, the TrainConfig default, but a value that does
  // not parse still fails the load.
  const BoolVariable flags[] = {
      {"ZARN_FEATURE_PAAS", "ZARNFeaturePAAS", std::nullopt, &TrainConfig::ZARNFeaturePAAS},
      {"ZARN_FEATURE_HYBRID_PAAS", "ZARNFeatureHybridPAAS", std::nullopt, &TrainConfig::ZARNFeatureHybridPAAS},
      {"SECAPP", "SecApp", std::nullopt, &TrainConfig::SecApp},
      {"ZARN_RSU_TESTWALL", "ZARNRSUTestWall", std::nullopt, &TrainConfig::ZARNRSUTestWall},
  };
  if (Status s = ReadBool(lookup, paas, out); !s) return s;
  for (const TextVariable& v : texts) {
    if (Status s = ReadText(lookup, v, out); !s) return s;
  }
  for (const BoolVariable& v : flags) {
    if (Status s = ReadBool(lookup, v, out); !s) return s;
  }
  return {};
}

Error LookupFailed(const std::string& host) { return Error(fmt::format("hostname ip lookup failed: {}", host)); }

}  // namespace

// Needs PaaSEnv, the train type and both sub-type texts already read. With PaaSEnv false and
// ZARNRSUKVLSubType empty, the result is ZARNRSUType even if ZARNRSUSubType is set.
void TrainConfig::FillTrainSubType() {
  const std::string& source = PaaSEnv ? ZARNRSUSubType : ZARNRSUKVLSubType;
  TrainSubType = source.empty() ? ZARNRSUType : source;
}

Result<std::string> FillHostnameTemplate(std::string_view hostTemplate, std::string_view rsuNumber) {
  std::size_t at = std::string_view::npos;
  int placeholders = 0;
  // The bound i + 1 < size keeps each two-character pair inside the text and lets an empty
  // template skip the loop.
  for (std::size_t i = 0; i + 1 < hostTemplate.size(); ++i) {
    const std::string_view pair = hostTemplate.substr(i, 2);
    if (pair == "{}" || pair == "%s") {
      at = i;
      ++placeholders;
      // Steps over the second character of the match. In "rsu-{}" the match is at 4, so RSU number
      // 12 gives "rsu-12".
      ++i;
    }
  }
  if (placeholders != 1) {
    return Fail(Error(fmt::format("host-name template \"{}\" of {} needs exactly one {{}} or %s placeholder",
                                  hostTemplate, kPaaSHostnameTemplateVariable)));
  }
  std::string host(hostTemplate.substr(0, at));
  host.append(rsuNumber).append(hostTemplate.substr(at + 2));
  return host;
}

std::optional<std::string> FirstIPv4(std::span<const Address> addresses) {
  // Ten zero bytes and two 0xff bytes mark a v4-mapped IPv6 address; its last four bytes are the
  // IPv4 address, hence the offset 12 below.
  static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  for (const Address& a : addresses) {
    const std::uint8_t* v4 = nullptr;
    if (!a.v6) {
      v4 = a.bytes.data();
    } else if (std::memcmp(a.bytes.data(), kMappedPrefix, sizeof kMappedPrefix) == 0) {
      v4 = a.bytes.data() + 12;
    }
    if (v4 != nullptr) return fmt::format("{}.{}.{}.{}", v4[0], v4[1], v4[2], v4[3]);
  }
  return std::nullopt;
}

Result<std::vector<Address>> ResolveHost(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address instead of one per socket type
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) return Fail(Error(fmt::format("lookup {}: {}", host, ::gai_strerror(rc))));
  std::vector<Address> addresses;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    Address a;
    if (ai->ai_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      // Copied in network byte order, which is already the order of the dotted text.
      std::memcpy(a.bytes.data(), &sin->sin_addr, 4);
    } else if (ai->ai_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
      a.v6 = true;
      std::memcpy(a.bytes.data(), &sin6->sin6_addr, 16);
    } else {
      continue;
    }
    addresses.push_back(a);
  }
  ::freeaddrinfo(list);
  return addresses;
}

Result<TrainConfig> LoadTrainConfig(const EnvLookup& lookup, const HostResolver& resolve) {
  TrainConfig config;
  if (Status s = ReadVariables(lookup, config); !s) return Fail(std::move(s.error()));

  std::string host = config.Hostname;
  // In PaaS the filled template replaces Hostname for the lookup only; config.Hostname keeps its
  // own value and is still required.
  if (config.PaaSEnv) {
    const std::string hostTemplate =
        lookup(kPaaSHostnameTemplateVariable).value_or(std::string(kDefaultPaaSHostnameTemplate));
    Result<std::string> filled = FillHostnameTemplate(hostTemplate, config.ZARNRSUNumber);
    if (!filled) return Fail(std::move(filled.error()));
    host = std::move(*filled);
  }

  Result<std::vector<Address>> addresses = resolve(host);
  if (!addresses) return Fail(std::move(addresses.error()));
  std::optional<std::string> ip = FirstIPv4(*addresses);
  // A lookup that succeeds with no address, or with only IPv6 addresses that are not v4-mapped,
  // fails here.
  if (!ip) return Fail(LookupFailed(host));
  config.HostIP = std::move(*ip);

  config.FillTrainSubType();
  return config;
}

Result<TrainConfig> LoadTrainConfig() {
  const EnvLookup processEnv = [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a NUL-terminated name, which a string_view does not promise, so the name is
    // copied first.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  return LoadTrainConfig(processEnv, ResolveHost);
}

}  // namespace rw::service
