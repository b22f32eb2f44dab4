/*
 * Formats the decoder's two kinds of failure, a value that does not convert and a node of the
 * wrong kind.
 */
#include "config/decode.hpp"

#include <fmt/format.h>

namespace rw::config {

Error DecodeError(const std::string& path, const Error& cause) {
  return Wrap(cause, fmt::format("decoding '{}': {}", path, cause.Text()));
}

Error ShapeError(const std::string& path, std::string_view expected, const Node& node) {
  return Error(fmt::format("decoding '{}': expected {}, got a {}", path, expected, KindName(node.kind)));
}

}  // namespace rw::config
