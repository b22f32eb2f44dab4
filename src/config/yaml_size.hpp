#pragma once
// The size of a YAML document as a reader that copies it sees it. yaml-cpp shares an anchored
// node among all its aliases, so a few hundred bytes can stand for billions of nodes ("billion
// laughs"), and an anchor that contains its own alias for an endless tree; whoever turns the
// document into values of its own checks this first and refuses such a document instead of
// running out of memory.
#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <optional>
#include <string>

namespace rw::config {

// Deeper than any configuration; also where an anchor that contains its own alias is caught.
inline constexpr std::size_t kMaxExpandedDepth = 256;

// The reason to refuse `root` when, with every alias expanded where it stands, it holds more than
// `maxNodes` nodes or nests deeper than kMaxExpandedDepth levels; nothing otherwise. Stops at the
// first limit passed, so the check costs no more than the limits, in time and in memory.
std::optional<std::string> ExpansionProblem(const YAML::Node& root, std::size_t maxNodes);

}  // namespace rw::config
