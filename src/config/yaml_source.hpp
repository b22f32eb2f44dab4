#pragma once
// One YAML document as a configuration tree.
#include <string_view>

#include "config/tree.hpp"
#include "core/result.hpp"

namespace rw::config {

// An empty document is an empty map; the top level must be a mapping; a key repeated within one
// mapping is an error that names both lines; non-text keys become their text. More than one
// document is refused rather than silently reading only the first.
Result<Node> ParseYaml(std::string_view text);

}  // namespace rw::config
