#include "config/yaml_size.hpp"

#include <fmt/format.h>

#include <vector>

namespace rw::config {
namespace {

// One mapping or list on the way down: the children not yet visited.
struct Level {
  YAML::const_iterator next;
  YAML::const_iterator end;
  bool isMap;
};

class Walk {
 public:
  explicit Walk(std::size_t maxNodes) : maxNodes_(maxNodes) {}

  std::optional<std::string> Run(const YAML::Node& root) {
    if (!Enter(root)) return problem_;
    while (!path_.empty()) {
      Level& level = path_.back();
      if (level.next == level.end) {
        path_.pop_back();
        continue;
      }
      const auto child = *level.next;
      const bool isMap = level.isMap;
      ++level.next;  // `level` may move once Enter adds a level below
      if (isMap ? !(Enter(child.first) && Enter(child.second)) : !Enter(child)) return problem_;
    }
    return std::nullopt;
  }

 private:
  // Counts the node and, for a mapping or list, goes down into it; false once a limit is passed.
  bool Enter(const YAML::Node& node) {
    if (++seen_ > maxNodes_) {
      problem_ = fmt::format("the document expands to more than {} nodes through its aliases", maxNodes_);
      return false;
    }
    if (!node.IsMap() && !node.IsSequence()) return true;
    if (path_.size() >= kMaxExpandedDepth) {
      problem_ = fmt::format("the document nests deeper than {} levels", kMaxExpandedDepth);
      return false;
    }
    path_.push_back(Level{node.begin(), node.end(), node.IsMap()});
    return true;
  }

  const std::size_t maxNodes_;
  std::size_t seen_ = 0;
  std::vector<Level> path_;
  std::string problem_;
};

}  // namespace

std::optional<std::string> ExpansionProblem(const YAML::Node& root, std::size_t maxNodes) {
  return Walk(maxNodes).Run(root);
}

}  // namespace rw::config
