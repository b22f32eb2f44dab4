#pragma once
#ifndef RW_INSIDE_CONFIG  // defined for rw_config and its tests alone (cmake/modules.cmake)
#error "config/detail/ is private to src/config: include the module's public headers instead"
#endif
// One YAML file as a configuration tree.
#include <string>
#include <string_view>

#include "config/tree.hpp"
#include "core/result.hpp"

namespace rw::config {

// An empty document is an empty map; the top level must be a mapping; a key repeated within one
// mapping is an error that names both lines; merge keys are resolved; non-text keys become their
// text. Only the first document is read: later ones get one warning naming `file`.
Result<Node> ParseYaml(const std::string& text, std::string_view file);

}  // namespace rw::config
