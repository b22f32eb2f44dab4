/*
 * Names a value's type by its variant index, so kNames must keep the order of Value's
 * alternatives.
 */
#include "core/value.hpp"

namespace rw {

std::string_view TypeName(const Value& value) noexcept {
  static constexpr std::string_view kNames[] = {"string", "bool", "int64", "uint64", "float32", "float64"};
  return kNames[value.index()];
}

}  // namespace rw
