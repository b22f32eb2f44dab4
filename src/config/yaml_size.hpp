#pragma once
// The size of a YAML document as a reader that copies it sees it. yaml-cpp shares an anchored
// node among all its aliases, so a few hundred bytes can stand for billions of nodes ("billion
// laughs", or an anchor that contains its own alias); whoever turns the document into values of
// its own checks this first and refuses such a document instead of running out of memory.
#include <yaml-cpp/yaml.h>

#include <cstddef>

namespace rw::config {

// True when `root`, with every alias expanded where it stands, holds more than `limit` nodes.
// Stops counting at the limit, so the check itself costs no more than the limit.
bool ExpandsBeyond(const YAML::Node& root, std::size_t limit);

}  // namespace rw::config
