#pragma once
// How railwarden-snmp prints one binding: OID, type name and the value as the service reads it.
#include <string>

#include "snmp/snmp_client.hpp"

namespace rw::tools {

// "OID<TAB>TYPE<TAB>VALUE" without the line end.
std::string FormatBinding(const snmp::VarBind& vb);
// Bytes as UTF-8 text, each run of invalid bytes replaced by one U+FFFD.
std::string ValidUtf8(std::string_view bytes);

}  // namespace rw::tools
