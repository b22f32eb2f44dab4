#pragma once
#ifndef RW_INSIDE_HTTP  // defined for rw_http and its tests alone (cmake/modules.cmake)
#error "http/detail/ is private to src/http: include the module's public headers instead"
#endif
// Reading the request target into the path that routes match and the query.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace rw::http {

struct Target {
  std::string path;   // escaped form when the sender escaped differently from the canonical form
  std::string query;  // without the "?"
};

// Origin form ("/a/b?q"), absolute form ("http://host/a?q") and "*". A malformed target (a bad
// percent escape, no leading "/" or scheme) is an error, answered 400 by the server.
Result<Target> ParseTarget(std::string_view target);

}  // namespace rw::http
