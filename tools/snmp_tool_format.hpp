#pragma once
// How railwarden-snmp prints one binding: OID, type name and the value as the service reads it.
#include <string>

#include "snmp/snmp_client.hpp"

namespace rw::tools {

// "OID<TAB>TYPE<TAB>VALUE" without the line end; VALUE is empty for what the service does not decode.
std::string FormatBinding(const snmp::VarBind& vb);

}  // namespace rw::tools
