#include "snmp_tool_format.hpp"

#include <fmt/format.h>

#include "fetch/values.hpp"

namespace rw::tools {
namespace {

// The service's own decoding, so the tool shows exactly what a poll would record.
std::string ServiceValue(const snmp::VarBind& vb) {
  auto value = fetch::parseValue(vb, "");
  if (!value) return {};
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else {
          return fmt::format("{}", v);  // decimal integers, shortest round-trip floats
        }
      },
      *value);
}

}  // namespace

Result<std::string> FormatBinding(const snmp::VarBind& vb) {
  if (const auto* bad = std::get_if<snmp::Undecodable>(&vb.Value)) {
    return Fail(Error(fmt::format("cannot decode {} ({} of {} octets): {}", vb.Name, snmp::TypeName(vb.Type),
                                  bad->content.size(), bad->reason)));
  }
  return fmt::format("{}\t{}\t{}", vb.Name, snmp::TypeName(vb.Type), ServiceValue(vb));
}

}  // namespace rw::tools
