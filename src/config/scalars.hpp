#pragma once
// Conversion of one configuration scalar into a field of a given type. A plain YAML scalar is
// typed by YAML's rules (so 30 is an integer, "30" and 30s are texts); environment values are
// always texts.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/tree.hpp"
#include "core/result.hpp"

namespace rw::config {

// Decimal, or base 16/8/2 with "0x"/"0o"/"0b", or base 8 with a bare leading "0"; an optional
// sign. Nothing else (no blanks, no empty text).
std::optional<std::int64_t> ParseSignedInteger(std::string_view text) noexcept;
std::optional<std::uint64_t> ParseUnsignedInteger(std::string_view text) noexcept;

// "1", "t", "T", "TRUE", "true", "True" / "0", "f", "F", "FALSE", "false", "False".
std::optional<bool> ParseBoolText(std::string_view text) noexcept;

// Each returns a plain message (no key path) when the scalar does not convert; an empty text
// is 0 for integers and false for booleans.
Result<std::int64_t> ScalarToSigned(const Node& node);
Result<std::uint64_t> ScalarToUnsigned(const Node& node);
Result<bool> ScalarToBool(const Node& node);
// A plain YAML number or boolean becomes its decimal text (true as "1", false as "0").
Result<std::string> ScalarToText(const Node& node);
// A plain YAML integer counts nanoseconds; any other scalar is a text in duration syntax.
Result<std::chrono::nanoseconds> ScalarToDuration(const Node& node);

}  // namespace rw::config
