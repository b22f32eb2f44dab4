/*
 * Decodes a binding by its declared type rather than by the kind of value it happens to hold, so
 * an Integer binding that carries text is still answered with a number. parseValue turns
 * undecodable values away first, then picks a helper by type; its failures wrap ErrNotFound for
 * absent objects and ErrUnexpected otherwise. convertToPreferred is a separate step on a value
 * already decoded. No state is kept between calls.
 */
#include "fetch/values.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <type_traits>

#include "core/utf8.hpp"
#include "logging/log.hpp"
#include "snmp/varbind_text.hpp"

namespace rw::fetch {
namespace {

// Integer values by value; a decimal text by its number; any other shape counts as 0.
template <typename Int>
Int AsInteger(const snmp::VarBindValue& value) {
  return std::visit(
      [](const auto& v) -> Int {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
          // A change of signedness wraps modulo 2^64: an int64 of -1 under Counter64 comes out as
          // 18446744073709551615.
          return static_cast<Int>(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          Int parsed = 0;
          auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), parsed);
          // The whole text has to be a number in range: "12a", an empty text and, for the unsigned
          // types, "-5" all give 0, which the caller cannot tell from a real 0.
          return ec == std::errc() && end == v.data() + v.size() ? parsed : 0;
        } else {
          return 0;
        }
      },
      value);
}

// A value the client could not read as its type: one lost value, reported like any other
// value this decoder cannot use.
Result<Value> Undecoded(const snmp::VarBind& binding, const snmp::Undecodable& value) {
  LOG_ERROR("undecodable {} value for oid {}: {} ({} octets: {})", snmp::TypeName(binding.Type), binding.Name,
            value.reason, value.content.size(), FormatValue(binding.Value));
  return Fail(WrapPrefix(Error(ErrUnexpected), fmt::format("undecodable {}", snmp::TypeName(binding.Type))));
}

// Boolean and the opaque floats are taken as the client delivered them.
Result<Value> Unchanged(const snmp::VarBind& binding) {
  return std::visit(
      [&](const auto& v) -> Result<Value> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          LOG_ERROR("no value for {} of type {}", binding.Name, snmp::TypeName(binding.Type));
          return Fail(WrapPrefix(Error(ErrUnexpected), FormatValue(binding.Value)));
        } else if constexpr (std::is_same_v<T, snmp::Bytes>) {
          return Value(ToValidUTF8(v.data));
        } else if constexpr (std::is_same_v<T, snmp::Undecodable>) {
          // parseValue has already answered these, but std::visit instantiates the lambda for
          // every alternative, so without this branch a Value would have to be built from an
          // Undecodable.
          return Undecoded(binding, v);
        } else {
          return Value(v);
        }
      },
      binding.Value);
}

Result<Value> IPAddressText(const snmp::VarBind& binding) {
  if (const auto* text = std::get_if<std::string>(&binding.Value)) return Value(*text);
  if (const auto* bytes = std::get_if<snmp::Bytes>(&binding.Value)) {
    std::string out;
    for (std::size_t i = 0; i < bytes->data.size(); ++i) {
      if (i > 0) out.push_back('.');
      fmt::format_to(std::back_inserter(out), "{}", static_cast<unsigned char>(bytes->data[i]));
    }
    return Value(std::move(out));
  }
  LOG_ERROR("unexpected IPAddress value of kind {} for {}: {}", KindName(binding.Value), binding.Name,
            FormatValue(binding.Value));
  return Fail(WrapPrefix(Error(ErrUnexpected), FormatValue(binding.Value)));
}

// Text as a float when the whole text denotes one (decimal or exponent notation, infinity, NaN).
std::optional<double> ParseFloat(std::string_view text) {
  std::string_view digits = text;
  // std::from_chars takes no leading plus, so one is dropped here. The next check then refuses
  // "+-5", which would otherwise be read as -5.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || (digits.size() != text.size() && digits.front() == '-')) return std::nullopt;
  if (digits.find('(') != std::string_view::npos) return std::nullopt;  // no "nan(...)" payloads
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // "1.5V" stops before its end and "1e999" is out of range: both yield nothing, and
  // convertToPreferred then keeps the text.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

Result<Value> parseValue(const snmp::VarBind& binding, std::string_view format) {
  // Has to come before the switch: under an integer type, AsInteger would turn an undecodable
  // value into a plausible 0 and the failure would be lost.
  if (const auto* bad = std::get_if<snmp::Undecodable>(&binding.Value)) return Undecoded(binding, *bad);
  switch (static_cast<snmp::Asn1Type>(binding.Type)) {
    case snmp::Asn1Type::Boolean:
    case snmp::Asn1Type::OpaqueFloat:
    case snmp::Asn1Type::OpaqueDouble:
      return Unchanged(binding);
    case snmp::Asn1Type::Integer:
      return Value(AsInteger<std::int64_t>(binding.Value));
    case snmp::Asn1Type::Counter32:
    case snmp::Asn1Type::Gauge32:
    case snmp::Asn1Type::TimeTicks:  // still in hundredths of a second
    case snmp::Asn1Type::Counter64:
    case snmp::Asn1Type::Uinteger32:
      return Value(AsInteger<std::uint64_t>(binding.Value));
    case snmp::Asn1Type::OctetString: {
      auto text = parseString(binding.Value, format);
      if (!text) return Fail(text.error());
      return Value(std::move(*text));
    }
    case snmp::Asn1Type::IPAddress:
      return IPAddressText(binding);
    case snmp::Asn1Type::NoSuchObject:
    case snmp::Asn1Type::NoSuchInstance:
      // Absent objects are ordinary: the callers log them at debug level.
      return Fail(WrapPrefix(Error(ErrNotFound), snmp::TypeName(binding.Type)));
    default:
      LOG_ERROR("unsupported type for oid {}: {} with value {}", binding.Name, snmp::TypeName(binding.Type),
                FormatValue(binding.Value));
      return Fail(WrapPrefix(Error(ErrUnexpected), snmp::TypeName(binding.Type)));
  }
}

logging::Level ParseFailureLevel(const Error& error) noexcept {
  // In parseValue only NoSuchObject and NoSuchInstance lead to ErrNotFound, so unsupported types
  // and undecodable values are reported at error level.
  return errors::Is(error, ErrNotFound) ? logging::Level::Debug : logging::Level::Error;
}

// The type list follows parseValue's switch by hand. A numeric type added there but not here still
// parses, but Walker::Keep then stores it as a whole binding with its name instead of as an inline
// number.
bool NameNeededToParse(const snmp::VarBind& binding) noexcept {
  if (std::holds_alternative<std::monostate>(binding.Value) ||
      std::holds_alternative<snmp::Undecodable>(binding.Value)) {
    return true;
  }
  switch (static_cast<snmp::Asn1Type>(binding.Type)) {
    case snmp::Asn1Type::Boolean:
    case snmp::Asn1Type::OpaqueFloat:
    case snmp::Asn1Type::OpaqueDouble:
    case snmp::Asn1Type::Integer:
    case snmp::Asn1Type::Counter32:
    case snmp::Asn1Type::Gauge32:
    case snmp::Asn1Type::TimeTicks:
    case snmp::Asn1Type::Counter64:
    case snmp::Asn1Type::Uinteger32:
    case snmp::Asn1Type::OctetString:
    case snmp::Asn1Type::IPAddress:
      return false;  // with a value, these are parsed without a message naming the binding
    // True is the cautious answer: parseValue prints the name for types it does not know, while
    // for absent objects the kept name merely goes unused.
    default:
      return true;
  }
}

Result<std::string> parseString(const snmp::VarBindValue& value, std::string_view format) {
  // Text ignores the format: "hex" acts on raw octets alone.
  if (const auto* text = std::get_if<std::string>(&value)) return ToValidUTF8(*text);
  if (const auto* bytes = std::get_if<snmp::Bytes>(&value)) {
    if (format != "hex") return ToValidUTF8(bytes->data);
    std::string out;
    // Two digits and a colon per byte, one character more than is used: 00 1A 2B gives the 8
    // characters "00:1a:2b".
    out.reserve(bytes->data.size() * 3);
    for (std::size_t i = 0; i < bytes->data.size(); ++i) {
      if (i > 0) out.push_back(':');
      fmt::format_to(std::back_inserter(out), "{:02x}", static_cast<unsigned char>(bytes->data[i]));
    }
    return out;
  }
  LOG_ERROR("unexpected OctetString value of kind {}: {}", KindName(value), FormatValue(value));
  return Fail(WrapPrefix(Error(ErrUnexpected), FormatValue(value)));
}

Value convertToPreferred(std::string_view preferred, Value value) {
  if (preferred != "float") {
    LOG_DEBUG("preferred type '{}' is not supported for conversion", preferred);
    return value;
  }
  // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
  if (const auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&value)) return static_cast<double>(*u);
  if (const auto* text = std::get_if<std::string>(&value)) {
    if (auto parsed = ParseFloat(*text)) return *parsed;
  }
  // Booleans, values that are floating point already and text that is not a number come back as
  // they were.
  return value;
}

}  // namespace rw::fetch
