#pragma once
// How railwarden-snmp prints one binding: OID, type name and the value as the service reads it.
#include <string>

#include "core/result.hpp"
#include "snmp/snmp_client.hpp"

namespace rw::tools {

// "OID<TAB>TYPE<TAB>VALUE" without the line end; VALUE is empty for what the service does not
// decode (a type it does not record, an absent object). A value the client could not read as its
// type (an INTEGER of 100 octets, an opaque float claiming 4 GB) is an error that names the
// binding and why.
Result<std::string> FormatBinding(const snmp::VarBind& vb);

}  // namespace rw::tools
