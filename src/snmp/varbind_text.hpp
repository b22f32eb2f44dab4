#pragma once
// How client values and bindings print inside messages: the fetchers' log lines and error texts,
// and every path a received datagram takes (fuzz/datagram_paths.cpp) print them the same way.
#include <string>
#include <string_view>

#include "snmp/snmp_client.hpp"

namespace rw::snmp {

// "%T" and "%v" of a client value, and a binding with its OID, type name and value.
std::string_view KindName(const VarBindValue& value) noexcept;
std::string FormatValue(const VarBindValue& value);
std::string FormatVarBind(const VarBind& binding);

}  // namespace rw::snmp
