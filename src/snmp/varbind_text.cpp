/*
 * Turns a binding into one line of text by choosing a rendering from the alternative its value
 * variant holds, so numbers, text and raw octets each print readably.
 */
#include "snmp/varbind_text.hpp"

#include <fmt/format.h>

#include <iterator>
#include <type_traits>

#include "core/utf8.hpp"

namespace rw::snmp {
namespace {

// Octets as decimal numbers in brackets, the way byte sequences print in messages.
std::string FormatOctets(std::string_view octets) {
  std::string out = "[";
  for (std::size_t i = 0; i < octets.size(); ++i) {
    if (i > 0) out.push_back(' ');
    // The cast makes fmt print a number from 0 to 255 instead of a character: bytes 0x0A 0xFF give
    // "[10 255]", no bytes give "[]".
    fmt::format_to(std::back_inserter(out), "{}", static_cast<unsigned char>(octets[i]));
  }
  return out + "]";
}

}  // namespace

std::string_view KindName(const VarBindValue& value) noexcept {
  static constexpr std::string_view kNames[] = {"none",    "int64",   "uint64", "bytes",      "string",
                                                "float32", "float64", "bool",   "undecodable"};
  // Checks only the count; the names must also follow the variant's order of alternatives, since
  // index() picks them.
  static_assert(std::size(kNames) == std::variant_size_v<VarBindValue>);
  return kNames[value.index()];
}

std::string FormatValue(const VarBindValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "<nil>";
        } else if constexpr (std::is_same_v<T, Bytes>) {
          return FormatOctets(v.data);
        } else if constexpr (std::is_same_v<T, Undecodable>) {
          return FormatOctets(v.content);
        } else if constexpr (std::is_same_v<T, std::string>) {
          // A run of invalid bytes becomes a single U+FFFD, keeping the message valid UTF-8.
          return ToValidUTF8(v);
        } else {
          return fmt::format("{}", v);
        }
      },
      value);
}

std::string FormatVarBind(const VarBind& binding) {
  // Doubled braces print as single literal ones.
  return fmt::format("{{Name:{} Type:{} Value:{}}}", binding.Name, TypeName(binding.Type), FormatValue(binding.Value));
}

}  // namespace rw::snmp
