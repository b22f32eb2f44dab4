/*
 * Converts the text of a scalar node to an integer, boolean, string or duration. Integers go
 * through SplitNumber, which takes off the sign and base marker, and Magnitude, which computes an
 * unsigned value; the signed and unsigned parsers then apply their own limits. Whether the node is
 * plain selects the integer syntax and decides if ScalarToText rewrites it. Nodes that are not
 * scalars are refused, and the integer and boolean conversions read empty text as zero or false.
 */
#include "config/scalars.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/ascii.hpp"
#include "core/duration.hpp"

namespace rw::config {
namespace {

// A number taken apart but not yet checked: `digits` is a view into the caller's text and may
// still hold characters the base does not allow.
struct Digits {
  bool negative = false;
  int base = 10;
  std::string_view digits;
};

std::optional<Digits> SplitNumber(std::string_view text, IntegerSyntax syntax) noexcept {
  Digits out;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    out.negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // A marker counts only with something behind it: "0x1F" becomes base 16 with digits "1F", while
  // a bare "0x" keeps its "x" and fails in Magnitude.
  if (text.size() > 2 && text[0] == '0') {
    const char marker = ToLowerAscii(text[1]);
    if (marker == 'x') out.base = 16;
    if (marker == 'o') out.base = 8;
    if (marker == 'b') out.base = 2;
    if (out.base != 10) text.remove_prefix(2);
  }
  // The leading zero stays among the digits, so that "0_17" keeps its separator between digits.
  if (syntax.leadingZeroIsOctal && out.base == 10 && text.size() > 1 && text[0] == '0') out.base = 8;
  // Nothing is left of an empty text or a sign on its own.
  if (text.empty()) return std::nullopt;
  out.digits = text;
  return out;
}

int DigitValue(char c) noexcept {
  if (IsAsciiDigit(c)) return c - '0';
  const char lower = ToLowerAscii(c);
  if (IsAsciiLower(lower)) return lower - 'a' + 10;
  // Larger than any base SplitNumber sets, so Magnitude reports the character as a syntax fault.
  return 99;
}

// The digits' value; a separator must sit between two digits (the prefix is already gone, so
// "0x_1" and "1__0" are refused).
std::expected<std::uint64_t, IntegerFault> Magnitude(const Digits& d, bool separators) noexcept {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const auto base = static_cast<std::uint64_t>(d.base);
  const std::string_view t = d.digits;
  std::uint64_t value = 0;
  // Overflow is only noted and the scan goes on, so a bad character further along still gives
  // Syntax instead of Range. The wrapped `value` is never returned.
  bool overflow = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '_' && separators && i > 0 && i + 1 < t.size() && t[i - 1] != '_' && t[i + 1] != '_') continue;
    const auto digit = static_cast<std::uint64_t>(DigitValue(t[i]));
    if (digit >= base) return std::unexpected(IntegerFault::Syntax);
    // Tested before multiplying, since the product would wrap unnoticed. In base 10, after
    // 1844674407370955161 a digit 5 just reaches the maximum, while for a 6 the bound drops to
    // 1844674407370955160 and overflow is set.
    if (value > (kMax - digit) / base) overflow = true;
    value = value * base + digit;
  }
  if (overflow) return std::unexpected(IntegerFault::Range);
  return value;
}

// YAML 1.2 core-schema booleans and nulls among plain scalars; everything a plain scalar can
// mean besides numbers.
bool IsYamlBool(std::string_view t) {
  static constexpr std::array<std::string_view, 6> kWords = {"true", "True", "TRUE", "false", "False", "FALSE"};
  for (std::string_view w : kWords) {
    if (t == w) return true;
  }
  return false;
}

std::optional<double> ParseYamlFloat(std::string_view t) {
  if (t.empty()) return std::nullopt;
  double value = 0;
  std::string_view digits = t;
  // std::from_chars does not accept a leading "+".
  if (digits[0] == '+') digits.remove_prefix(1);
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text must be used up, so "1.5s" is not a number; a value beyond the range of double
  // gives none either.
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

Error CannotParse(const Node& node, std::string_view as) {
  return Error(fmt::format("cannot parse \"{}\" as {}", node.text, as));
}

// Plain YAML numbers may group their digits with "_"; texts (quoted, environment) keep the
// plain conversion rules.
IntegerSyntax SyntaxOf(const Node& node) noexcept { return node.plain ? kPlainConfigIntegers : kTextIntegers; }

Error NotScalar(const Node& node) { return Error(fmt::format("expected a scalar, got a {}", KindName(node.kind))); }

}  // namespace

std::expected<std::int64_t, IntegerFault> ParseInteger(std::string_view text, IntegerSyntax syntax) noexcept {
  const std::optional<Digits> d = SplitNumber(text, syntax);
  if (!d) return std::unexpected(IntegerFault::Syntax);
  const std::expected<std::uint64_t, IntegerFault> m = Magnitude(*d, syntax.digitSeparators);
  if (!m) return std::unexpected(m.error());
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (d->negative) {
    // The negative side reaches one further: 9223372036854775808 is valid only with a minus. Its
    // result is returned as a constant because the magnitude does not fit the signed type before
    // negation.
    if (*m > kMax + 1) return std::unexpected(IntegerFault::Range);
    return *m == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(*m);
  }
  if (*m > kMax) return std::unexpected(IntegerFault::Range);
  return static_cast<std::int64_t>(*m);
}

// Syntax and range faults both become an empty result, so ScalarToSigned reports them with the
// same message.
std::optional<std::int64_t> ParseSignedInteger(std::string_view text, IntegerSyntax syntax) noexcept {
  const std::expected<std::int64_t, IntegerFault> v = ParseInteger(text, syntax);
  if (!v) return std::nullopt;
  return *v;
}

std::optional<std::uint64_t> ParseUnsignedInteger(std::string_view text, IntegerSyntax syntax) noexcept {
  const std::optional<Digits> d = SplitNumber(text, syntax);
  // Any minus sign is refused, even in "-0".
  if (!d || d->negative) return std::nullopt;
  const std::expected<std::uint64_t, IntegerFault> m = Magnitude(*d, syntax.digitSeparators);
  if (!m) return std::nullopt;
  return *m;
}

// Only these exact spellings count: "yes" and "tRUE" give no value, which ScalarToBool turns into
// an error.
std::optional<bool> ParseBoolText(std::string_view t) noexcept {
  if (t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" || t == "True") return true;
  if (t == "0" || t == "f" || t == "F" || t == "FALSE" || t == "false" || t == "False") return false;
  return std::nullopt;
}

Result<std::int64_t> ScalarToSigned(const Node& node) {
  if (node.kind != Node::Kind::Scalar) return Fail(NotScalar(node));
  if (node.text.empty()) return 0;
  if (const std::optional<std::int64_t> v = ParseSignedInteger(node.text, SyntaxOf(node))) return *v;
  return Fail(CannotParse(node, "an integer"));
}

Result<std::uint64_t> ScalarToUnsigned(const Node& node) {
  if (node.kind != Node::Kind::Scalar) return Fail(NotScalar(node));
  if (node.text.empty()) return 0;
  if (const std::optional<std::uint64_t> v = ParseUnsignedInteger(node.text, SyntaxOf(node))) return *v;
  return Fail(CannotParse(node, "an unsigned integer"));
}

Result<bool> ScalarToBool(const Node& node) {
  if (node.kind != Node::Kind::Scalar) return Fail(NotScalar(node));
  if (node.text.empty()) return false;
  if (const std::optional<bool> v = ParseBoolText(node.text)) return *v;
  return Fail(CannotParse(node, "a boolean"));
}

// Quoted and environment texts pass unchanged, but a plain scalar is rewritten from its value:
// true becomes "1", 0x10 becomes "16" and 1.50 becomes "1.5". Text that must keep such a spelling
// has to be quoted.
Result<std::string> ScalarToText(const Node& node) {
  if (node.kind != Node::Kind::Scalar) return Fail(NotScalar(node));
  if (!node.plain) return node.text;
  if (IsYamlBool(node.text)) return std::string(ToLowerAscii(node.text[0]) == 't' ? "1" : "0");
  if (const std::optional<std::int64_t> v = ParseSignedInteger(node.text, kPlainConfigIntegers))
    return std::to_string(*v);
  // Catches values above the signed maximum, such as 18446744073709551615, which the
  // floating-point step below would round.
  if (const std::optional<std::uint64_t> v = ParseUnsignedInteger(node.text, kPlainConfigIntegers))
    return std::to_string(*v);
  // Infinities and NaN parse as doubles but keep their written form.
  if (const std::optional<double> v = ParseYamlFloat(node.text); v && std::isfinite(*v)) return fmt::format("{}", *v);
  return node.text;
}

// A plain integer is a count of nanoseconds, so a plain 5 means 5 ns. Everything else goes to
// ParseDuration, including empty text, which has no shortcut to zero here.
Result<std::chrono::nanoseconds> ScalarToDuration(const Node& node) {
  if (node.kind != Node::Kind::Scalar) return Fail(NotScalar(node));
  if (node.plain) {
    if (const std::optional<std::int64_t> v = ParseSignedInteger(node.text, kPlainConfigIntegers))
      return std::chrono::nanoseconds{*v};
  }
  Result<std::chrono::nanoseconds> parsed = ParseDuration(node.text);
  if (!parsed) return Fail(Error(parsed.error().Text()));
  return *parsed;
}

}  // namespace rw::config
