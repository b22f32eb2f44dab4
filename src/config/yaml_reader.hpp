#pragma once
// Reading the mappings and lists of one YAML document as YAML defines them, on yaml-cpp's node
// tree, for both of the service's YAML files. yaml-cpp 0.7 keeps a merge key ("<<") as a plain
// key and accepts a key written twice; here merge keys are resolved as yaml.org/type/merge
// describes them and a repeated key is a problem with its line.
//
// Aliases make a small text stand for a huge tree ("billion laughs"), and yaml-cpp even builds
// cycles from an alias inside its own anchor. Every entry and element read, merged ones included,
// is counted against a budget of the text's own size plus kAliasAllowance, so a hostile file
// ends as one problem instead of taking the memory or the time.
#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace rw::config {

struct YamlEntry {
  std::string name;  // the key's text; empty for a null key
  YAML::Node key;    // where the key is written (a merged key: in the mapping it came from)
  YAML::Node value;
};

struct YamlProblem {
  int line;  // 1-based
  std::string text;
};

class YamlReader {
 public:
  // Nodes an alias-free text of any size may hold, on top of one per byte.
  static constexpr std::size_t kAliasAllowance = 1'000'000;
  // Merge keys that bring in mappings with merge keys, and so on.
  static constexpr int kMaxMergeDepth = 64;

  explicit YamlReader(std::size_t textBytes) : remaining_(textBytes + kAliasAllowance) {}

  // The entries of `mapping`: the keys written in it, in their order, then the keys its merge key
  // brings in that it does not write itself (from a list of mappings, the earlier ones win).
  // Entries with a problem are left out and the problem recorded.
  std::vector<YamlEntry> Entries(const YAML::Node& mapping);

  // Counts the `count` nodes about to be read below `at`; false, and one problem, once the budget
  // is spent.
  bool Charge(const YAML::Node& at, std::size_t count);

  // Records a problem at `at`'s line; a problem already recorded (the same mapping merged in
  // several places) is not repeated.
  void Problem(const YAML::Node& at, std::string text);

  const std::vector<YamlProblem>& Problems() const noexcept { return problems_; }

  // yaml-cpp's marks count lines from 0.
  static int LineOf(const YAML::Node& node) { return node.Mark().line + 1; }

 private:
  std::vector<YamlEntry> Resolve(const YAML::Node& mapping, int depth);
  // Adds the entries of one mapping named by `mergeKey` whose keys `names` does not hold yet.
  void Merge(const YAML::Node& mergeKey, const YAML::Node& source, int depth,
             std::unordered_map<std::string, int>& names, std::vector<YamlEntry>& out);

  std::size_t remaining_;
  bool exhausted_ = false;
  std::vector<YamlProblem> problems_;
  std::unordered_set<std::string> recorded_;
};

}  // namespace rw::config
