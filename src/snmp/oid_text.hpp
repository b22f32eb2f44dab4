#pragma once
// Comparisons of dotted OID texts as the walk needs them.
#include <string>
#include <string_view>

namespace rw::snmp {

// The root of a walk: empty or "." means the mib-2 subtree; a leading dot is always present.
std::string NormalizeRoot(std::string_view root);
// A dotted OID with its leading dot.
std::string WithLeadingDot(std::string_view oid);
// True when `name` lies strictly below `root` (both with leading dots).
bool InSubtree(std::string_view name, std::string_view root) noexcept;
// Orders two dotted OIDs arc by arc, numerically: <0, 0 or >0.
int CompareOids(std::string_view a, std::string_view b) noexcept;

}  // namespace rw::snmp
