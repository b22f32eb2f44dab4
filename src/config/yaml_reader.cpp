/*
 * Turns a YAML mapping into a flat list of entries with its merge keys resolved. Resolve collects
 * the keys written in the mapping first, then has Merge add those of each source, which Merge
 * obtains by calling Resolve again one level deeper. One budget and one problem list serve all
 * calls on a reader, so problems pile up while reading goes on and the caller has to look at them
 * afterwards.
 */
#include "config/yaml_reader.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

namespace rw::config {
namespace {

// A plain "<<" (or one tagged !!merge); a quoted "<<" is an ordinary key.
bool IsMergeKey(const YAML::Node& key) {
  // yaml-cpp gives a plain scalar without a tag the tag "?" and a quoted one "!".
  return key.IsScalar() && key.Scalar() == "<<" && (key.Tag() == "?" || key.Tag() == "tag:yaml.org,2002:merge");
}

}  // namespace

std::vector<YamlEntry> YamlReader::Entries(const YAML::Node& mapping) { return Resolve(mapping, 0); }

bool YamlReader::Charge(const YAML::Node& at, std::size_t count) {
  // Once the budget is spent every later call fails silently, which keeps this to a single
  // problem.
  if (exhausted_) return false;
  if (count <= remaining_) {
    remaining_ -= count;
    return true;
  }
  exhausted_ = true;
  Problem(at, "aliases expand the document beyond what its size allows");
  return false;
}

void YamlReader::Problem(const YAML::Node& at, std::string text) {
  const int line = LineOf(at);
  if (!recorded_.insert(fmt::format("{}:{}", line, text)).second) return;
  problems_.push_back(YamlProblem{line, std::move(text)});
}

std::vector<YamlEntry> YamlReader::Resolve(const YAML::Node& mapping, int depth) {
  std::vector<YamlEntry> out;
  if (!mapping.IsMap() || !Charge(mapping, mapping.size())) return out;
  out.reserve(mapping.size());
  std::unordered_map<std::string, int> writtenAt;
  // The merge key itself (problems name its line, even when its value is an alias of a
  // node written elsewhere) and its value.
  std::optional<std::pair<YAML::Node, YAML::Node>> merge;
  for (const auto& entry : mapping) {
    const YAML::Node& key = entry.first;
    if (!key.IsScalar() && !key.IsNull()) {
      Problem(key, "a mapping key must be a scalar");
      continue;
    }
    std::string name = key.IsScalar() ? key.Scalar() : std::string();
    // The merge key is entered here as well, so a second "<<" in the same mapping is reported as
    // repeated.
    auto [at, fresh] = writtenAt.emplace(name, LineOf(key));
    if (!fresh) {
      Problem(key, fmt::format("mapping key \"{}\" already defined at line {}", name, at->second));
      continue;
    }
    if (IsMergeKey(key)) {
      merge.emplace(key, entry.second);
      continue;
    }
    out.push_back(YamlEntry{std::move(name), key, entry.second});
  }
  // Sources are merged only after all written keys are known, so a written key wins even when it
  // stands below the "<<".
  if (!merge) return out;

  const auto& [mergeKey, sources] = *merge;
  // This also ends a mapping that merges itself through an alias.
  if (depth >= kMaxMergeDepth) {
    Problem(mergeKey, fmt::format("merge keys nested deeper than {} levels", kMaxMergeDepth));
    return out;
  }
  if (sources.IsSequence()) {
    if (!Charge(mergeKey, sources.size())) return out;
    for (const YAML::Node& source : sources) Merge(mergeKey, source, depth, writtenAt, out);
  } else {
    Merge(mergeKey, sources, depth, writtenAt, out);
  }
  return out;
}

void YamlReader::Merge(const YAML::Node& mergeKey, const YAML::Node& source, int depth,
                       std::unordered_map<std::string, int>& names, std::vector<YamlEntry>& out) {
  if (!source.IsMap()) {
    Problem(mergeKey, "the value of a merge key must be a mapping or a list of mappings");
    return;
  }
  for (YamlEntry& entry : Resolve(source, depth + 1)) {
    // The first source to bring a name keeps it: {a: 1, <<: [{a: 2, b: 3}, {b: 4}]} gives a = 1
    // and b = 3. The 0 is a filler, as lines are only read for written keys.
    if (names.emplace(entry.name, 0).second) out.push_back(std::move(entry));
  }
}

}  // namespace rw::config
