/*
 * Maps a kind to its label text; the switch has no default, so a value outside the enumerators
 * reaches the final return.
 */
#include "devicemetrics/metric_type.hpp"

namespace rw::devicemetrics {

std::string_view String(metricType type) noexcept {
  switch (type) {
    case metricType::stringType:
      return "string";
    case metricType::boolType:
      return "bool";
    case metricType::floatType:
      return "float";
    case metricType::intType:
      return "int";
  }
  return "unknown";
}

}  // namespace rw::devicemetrics
