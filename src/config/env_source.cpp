/*
 * Turns "NAME=value" entries into configuration layers. Both layer builders split an entry at its
 * first "=" and set the value as text at a dotted path; one derives that path from the name, the
 * other looks it up in a table. The entries are views, so the text behind them must stay unchanged
 * while they are in use.
 */
#include "config/env_source.hpp"

#include "core/ascii.hpp"

extern char** environ;  // NOLINT: POSIX

namespace rw::config {
namespace {

constexpr char kDelimiter = '.';

// Pairs are taken from the left: "SNMP__MAX_TRIES" gives "snmp.max_tries", and "A___B" gives
// "a._b".
std::string KeyPathFromName(std::string_view name) {
  std::string path;
  path.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '_' && i + 1 < name.size() && name[i + 1] == '_') {
      path.push_back(kDelimiter);
      ++i;
      continue;
    }
    path.push_back(ToLowerAscii(name[i]));
  }
  return path;
}

struct Entry {
  std::string_view name;
  std::string_view value;
};

Entry Split(std::string_view entry) {
  const std::size_t eq = entry.find('=');
  if (eq == std::string_view::npos) return {entry, {}};
  return {entry.substr(0, eq), entry.substr(eq + 1)};
}

}  // namespace

std::vector<std::string_view> ProcessEnvironment() {
  std::vector<std::string_view> entries;
  // `environ` itself can be null, for instance after clearenv().
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
  return entries;
}

std::string EnvPrefix(std::string_view prefix) {
  // Without this return the result would be "__", and only names starting with two underscores
  // would match.
  if (prefix.empty()) return {};
  std::string out;
  for (char c : prefix) out.push_back(ToUpperAscii(c));
  return out + "__";
}

Node PrefixedEnvLayer(std::span<const std::string_view> environment, std::string_view envPrefix) {
  Node layer = Node::Map();
  for (std::string_view text : environment) {
    if (!text.starts_with(envPrefix)) continue;
    const Entry entry = Split(text);
    if (entry.name.size() < envPrefix.size()) continue;  // the prefix ran into the value
    const std::string path = KeyPathFromName(entry.name.substr(envPrefix.size()));
    // A name that consists of the prefix alone leaves no key to set.
    if (path.empty()) continue;
    SetPath(layer, path, kDelimiter, Node::Text(std::string(entry.value)));
  }
  return layer;
}

Node MappedEnvLayer(std::span<const std::string_view> environment, const EnvMapping& mapping) {
  Node layer = Node::Map();
  for (std::string_view text : environment) {
    const Entry entry = Split(text);
    const auto it = mapping.find(entry.name);
    if (it == mapping.end()) continue;
    SetPath(layer, it->second, kDelimiter, Node::Text(std::string(entry.value)));
  }
  return layer;
}

}  // namespace rw::config
