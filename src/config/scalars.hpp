#pragma once
// Conversion of one configuration scalar into a field of a given type. A plain YAML scalar is
// typed by YAML's rules (so 30 is an integer, "30" and 30s are texts); environment values are
// always texts.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "config/tree.hpp"
#include "core/result.hpp"

namespace rw::config {

// How an integer may be spelt beyond an optional sign and decimal digits, which every spelling
// takes; base 16, 8 or 2 with "0x", "0o" or "0b" (either letter case) is always taken too.
struct IntegerSyntax {
  // 017 is octal 15 (the service configuration's texts) rather than decimal 17 (YAML 1.2).
  bool leadingZeroIsOctal = true;
  // "_" between two digits, as YAML numbers allow (1_000_000, 0x_ff is refused).
  bool digitSeparators = false;
};
// What the service configuration takes from texts; plain YAML numbers there also take "_".
inline constexpr IntegerSyntax kTextIntegers{};
inline constexpr IntegerSyntax kPlainConfigIntegers{.leadingZeroIsOctal = true, .digitSeparators = true};
// What the fleet file takes: YAML's integer forms, where a leading zero changes nothing.
inline constexpr IntegerSyntax kYamlIntegers{.leadingZeroIsOctal = false, .digitSeparators = true};

enum class IntegerFault { Syntax, Range };

// Nothing but the number: no blanks, no empty text.
std::expected<std::int64_t, IntegerFault> ParseInteger(std::string_view text, IntegerSyntax syntax) noexcept;
std::optional<std::int64_t> ParseSignedInteger(std::string_view text, IntegerSyntax syntax = kTextIntegers) noexcept;
std::optional<std::uint64_t> ParseUnsignedInteger(std::string_view text, IntegerSyntax syntax = kTextIntegers) noexcept;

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
