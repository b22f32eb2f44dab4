#pragma once
// The plain values that fetchers produce and the recorder consumes.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace rw {

using Value = std::variant<std::string, bool, std::int64_t, std::uint64_t, float, double>;
using ValueMap = std::unordered_map<std::string, Value>;

// The name that messages print for a value's dynamic type ("%T"): string, bool, int64, uint64,
// float32, float64. Stable; documented here only.
std::string_view TypeName(const Value& value) noexcept;

}  // namespace rw
