#pragma once
// net-snmp's view of the same objects, reduced to one comparable line per binding.
#include <string>
#include <vector>

#include "snmp/snmp_client.hpp"

namespace rw::snmp::interop {

struct Line {
  std::string oid;
  std::string type;
  std::string value;
  bool operator==(const Line&) const = default;
};

// Parses `snmpget`/`snmpwalk -On -Ox -m ''` output.
std::vector<Line> ParseNetSnmp(const std::string& output);
// The same reduction of our client's bindings.
Line Reduce(const VarBind& vb);
std::vector<Line> Reduce(const std::vector<VarBind>& vbs);
// Equal lines, except that counters and clocks of ours (read later) may have moved on.
void ExpectSameValues(const std::vector<Line>& reference, const std::vector<Line>& ours);

}  // namespace rw::snmp::interop
