#include "config/yaml_size.hpp"

#include <vector>

namespace rw::config {

bool ExpandsBeyond(const YAML::Node& root, std::size_t limit) {
  // Iterative: an alias inside its own anchor makes the expanded tree endless, and deep.
  std::vector<YAML::Node> pending{root};
  std::size_t seen = 0;
  while (!pending.empty()) {
    const YAML::Node node = pending.back();
    pending.pop_back();
    if (++seen > limit) return true;
    if (node.IsMap()) {
      for (const auto& entry : node) {
        pending.push_back(entry.first);
        pending.push_back(entry.second);
      }
    } else if (node.IsSequence()) {
      for (const YAML::Node& element : node) pending.push_back(element);
    }
  }
  return false;
}

}  // namespace rw::config
