#pragma once
// Environment layers of the configuration: variables carrying the service's prefix, and an
// explicit table of variables mapped to key paths.
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/tree.hpp"

namespace rw::config {

// Exact variable name → dotted key path.
using EnvMapping = std::map<std::string, std::string, std::less<>>;

// The process environment as "NAME=value" entries.
std::vector<std::string_view> ProcessEnvironment();

// "RAILWARDEN__" for "railwarden"; empty for an empty prefix (then every variable is taken).
std::string EnvPrefix(std::string_view prefix);

// Entries whose whole text starts with `envPrefix` (case-sensitive): the rest of the name,
// lower-cased, with every "__" turned into ".", is the key path; values stay texts.
Node PrefixedEnvLayer(std::span<const std::string_view> environment, std::string_view envPrefix);

// Entries whose exact name is in `mapping`, set at the mapped key path; values stay texts.
Node MappedEnvLayer(std::span<const std::string_view> environment, const EnvMapping& mapping);

}  // namespace rw::config
