#pragma once
// The kinds of value a device family is made for.
#include <string_view>

namespace rw::devicemetrics {

// The kind of value a family was created for; its name is the label "value_type".
enum class metricType : int { stringType = 0, boolType = 1, floatType = 2, intType = 3 };
inline constexpr int kMetricTypes = 4;

// "string", "bool", "float", "int"; "unknown" for any other value.
std::string_view String(metricType type) noexcept;

}  // namespace rw::devicemetrics
