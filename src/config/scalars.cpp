#include "config/scalars.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/duration.hpp"

namespace rw::config {
namespace {

struct Digits {
  bool negative = false;
  int base = 10;
  std::string_view digits;
};

std::optional<Digits> SplitNumber(std::string_view text) noexcept {
  Digits out;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    out.negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.size() > 2 && text[0] == '0') {
    const char marker = static_cast<char>(text[1] | 0x20);
    if (marker == 'x') out.base = 16;
    if (marker == 'o') out.base = 8;
    if (marker == 'b') out.base = 2;
    if (out.base != 10) text.remove_prefix(2);
  }
  if (out.base == 10 && text.size() > 1 && text[0] == '0') {
    out.base = 8;
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  out.digits = text;
  return out;
}

std::optional<std::uint64_t> Magnitude(const Digits& d) noexcept {
  std::uint64_t value = 0;
  const char* end = d.digits.data() + d.digits.size();
  const auto [ptr, ec] = std::from_chars(d.digits.data(), end, value, d.base);
  if (ec != std::errc() || ptr != end) return std::nullopt;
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
  if (digits[0] == '+') digits.remove_prefix(1);
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

Error CannotParse(const Node& node, std::string_view as) {
  return Error(fmt::format("cannot parse \"{}\" as {}", node.text, as));
}

Error NotScalar(const Node& node) { return Error(fmt::format("expected a scalar, got a {}", KindName(node.kind))); }

}  // namespace

std::optional<std::int64_t> ParseSignedInteger(std::string_view text) noexcept {
  const std::optional<Digits> d = SplitNumber(text);
  if (!d) return std::nullopt;
  const std::optional<std::uint64_t> m = Magnitude(*d);
  if (!m) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (d->negative) {
    if (*m > kMax + 1) return std::nullopt;
    return *m == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(*m);
  }
  if (*m > kMax) return std::nullopt;
  return static_cast<std::int64_t>(*m);
}

std::optional<std::uint64_t> ParseUnsignedInteger(std::string_view text) noexcept {
  const std::optional<Digits> d = SplitNumber(text);
  if (!d || d->negative) return std::nullopt;
  return Magnitude(*d);
}

std::optional<bool> ParseBoolText(std::string_view t) noexcept {
  if (t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" || t == "True") return true;
  if (t == "0" || t == "f" || t == "F" || t == "FALSE" || t == "false" || t == "False") return false;
  return std::nullopt;
}

Result<std::int64_t> ScalarToSigned(const Node& node) {
  if (node.kind != Node::Kind::Scalar) return Fail(NotScalar(node));
  if (node.text.empty()) return 0;
  if (const std::optional<std::int64_t> v = ParseSignedInteger(node.text)) return *v;
  return Fail(CannotParse(node, "an integer"));
}

Result<std::uint64_t> ScalarToUnsigned(const Node& node) {
  if (node.kind != Node::Kind::Scalar) return Fail(NotScalar(node));
  if (node.text.empty()) return 0;
  if (const std::optional<std::uint64_t> v = ParseUnsignedInteger(node.text)) return *v;
  return Fail(CannotParse(node, "an unsigned integer"));
}

Result<bool> ScalarToBool(const Node& node) {
  if (node.kind != Node::Kind::Scalar) return Fail(NotScalar(node));
  if (node.text.empty()) return false;
  if (const std::optional<bool> v = ParseBoolText(node.text)) return *v;
  return Fail(CannotParse(node, "a boolean"));
}

Result<std::string> ScalarToText(const Node& node) {
  if (node.kind != Node::Kind::Scalar) return Fail(NotScalar(node));
  if (!node.plain) return node.text;
  if (IsYamlBool(node.text)) return std::string((node.text[0] | 0x20) == 't' ? "1" : "0");
  if (const std::optional<std::int64_t> v = ParseSignedInteger(node.text)) return std::to_string(*v);
  if (const std::optional<std::uint64_t> v = ParseUnsignedInteger(node.text)) return std::to_string(*v);
  if (const std::optional<double> v = ParseYamlFloat(node.text); v && std::isfinite(*v)) return fmt::format("{}", *v);
  return node.text;
}

Result<std::chrono::nanoseconds> ScalarToDuration(const Node& node) {
  if (node.kind != Node::Kind::Scalar) return Fail(NotScalar(node));
  if (node.plain) {
    if (const std::optional<std::int64_t> v = ParseSignedInteger(node.text)) return std::chrono::nanoseconds{*v};
  }
  Result<std::chrono::nanoseconds> parsed = ParseDuration(node.text);
  if (!parsed) return Fail(Error(parsed.error().Text()));
  return *parsed;
}

}  // namespace rw::config
