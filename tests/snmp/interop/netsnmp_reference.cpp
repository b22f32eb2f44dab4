/*
 * Brings net-snmp's printed output and our client's bindings to the same Line form, so that the
 * two can be compared as text. ParseNetSnmp joins wrapped output into one value per binding and
 * FromNetSnmp maps its label to a type, while Reduce goes by what the variant holds. Both sides
 * must spell a value alike: octets in lower-case hex, integers in decimal, floating-point numbers
 * with six decimals. ExpectSameValues then compares the lists pair by pair.
 */
#include "netsnmp_reference.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>

namespace rw::snmp::interop {
namespace {

std::string HexOf(std::string_view bytes) {
  std::string out;
  // Unsigned, or a byte above 0x7f would be formatted as a negative number. "rack" becomes
  // 7261636b.
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// Brings printed hex to HexOf's spelling: "80 00 1F" becomes 80001f.
std::string CompactHex(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) out.push_back(static_cast<char>(std::tolower(c)));
  }
  return out;
}

Line FromNetSnmp(const std::string& oid, const std::string& v) {
  // Only for a prefix already matched; it cuts by length without looking.
  auto after = [&](std::string_view prefix) { return v.substr(prefix.size()); };
  if (v.starts_with("INTEGER: ")) return {oid, "Integer", after("INTEGER: ")};
  if (v.starts_with("Hex-STRING: ")) return {oid, "OctetString", CompactHex(after("Hex-STRING: "))};
  // An empty string is printed without a type label.
  if (v == "\"\"") return {oid, "OctetString", ""};
  if (v.starts_with("STRING: ")) {
    std::string s = after("STRING: ");
    if (s.size() >= 2 && s.front() == '"') s = s.substr(1, s.size() - 2);
    return {oid, "OctetString", HexOf(s)};
  }
  if (v.starts_with("OID: ")) return {oid, "ObjectIdentifier", after("OID: ")};
  if (v.starts_with("IpAddress: ")) return {oid, "IPAddress", after("IpAddress: ")};
  if (v.starts_with("Counter32: ")) return {oid, "Counter32", after("Counter32: ")};
  if (v.starts_with("Gauge32: ")) return {oid, "Gauge32", after("Gauge32: ")};
  if (v.starts_with("Counter64: ")) return {oid, "Counter64", after("Counter64: ")};
  // The prefix is 12 characters long, so "Timeticks: (12345) 0:02:03.45" has its ')' at 17 and
  // gives the 5 characters 12345.
  if (v.starts_with("Timeticks: (")) return {oid, "TimeTicks", v.substr(12, v.find(')') - 12)};
  // Float and double share one type name here and in Reduce, so their width is not compared.
  if (v.starts_with("Opaque: Float: ")) return {oid, "OpaqueNumber", after("Opaque: Float: ")};
  if (v.starts_with("Opaque: Double: ")) return {oid, "OpaqueNumber", after("Opaque: Double: ")};
  if (v.starts_with("OPAQUE: ")) return {oid, "Opaque", CompactHex(after("OPAQUE: "))};
  if (v.starts_with("No Such Object")) return {oid, "NoSuchObject", ""};
  if (v.starts_with("No Such Instance")) return {oid, "NoSuchInstance", ""};
  if (v.starts_with("No more variables")) return {oid, "EndOfMibView", ""};
  // Keeps the whole text, so that a failed comparison shows what was not understood.
  return {oid, "unparsed", v};
}

}  // namespace

std::vector<Line> ParseNetSnmp(const std::string& output) {
  std::vector<std::pair<std::string, std::string>> raw;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find(" = ");
    // A binding starts with a numeric OID, hence the leading dot; other lines continue the one
    // before, and those ahead of the first binding are dropped.
    if (!line.empty() && line[0] == '.' && eq != std::string::npos) {
      raw.emplace_back(line.substr(0, eq), line.substr(eq + 3));
    } else if (!raw.empty()) {
      raw.back().second += " " + line;  // long hex strings continue on the next line
    }
  }
  std::vector<Line> out;
  // Trimmed after joining, since hex output and blank continuation lines leave spaces at the end.
  for (auto& [oid, value] : raw) {
    while (!value.empty() && value.back() == ' ') value.pop_back();
    out.push_back(FromNetSnmp(oid, value));
  }
  return out;
}

Line Reduce(const VarBind& vb) {
  const std::string type = TypeName(vb.Type);
  const auto& v = vb.Value;
  if (auto* i = std::get_if<std::int64_t>(&v)) return {vb.Name, type, std::to_string(*i)};
  if (auto* u = std::get_if<std::uint64_t>(&v)) return {vb.Name, type, std::to_string(*u)};
  if (auto* b = std::get_if<Bytes>(&v)) return {vb.Name, type, HexOf(b->data)};
  if (auto* s = std::get_if<std::string>(&v)) return {vb.Name, type, *s};
  if (auto* f = std::get_if<float>(&v)) return {vb.Name, "OpaqueNumber", fmt::format("{:.6f}", *f)};
  if (auto* d = std::get_if<double>(&v)) return {vb.Name, "OpaqueNumber", fmt::format("{:.6f}", *d)};
  // A variant holding none of these gives an empty value, as FromNetSnmp does for "No Such Object"
  // and its kin.
  return {vb.Name, type, ""};
}

std::vector<Line> Reduce(const std::vector<VarBind>& vbs) {
  std::vector<Line> out;
  for (const VarBind& vb : vbs) out.push_back(Reduce(vb));
  return out;
}

void ExpectSameValues(const std::vector<Line>& reference, const std::vector<Line>& ours) {
  // Ends this function on a mismatch, which keeps ours[i] in range below.
  ASSERT_EQ(reference.size(), ours.size());
  // Two empty lists would otherwise pass without comparing anything.
  ASSERT_FALSE(reference.empty());
  for (std::size_t i = 0; i < reference.size(); ++i) {
    const Line& r = reference[i];
    const Line& o = ours[i];
    EXPECT_EQ(o.oid, r.oid);
    EXPECT_EQ(o.type, r.type) << r.oid;
    // Ours is read later, so with 12345 as reference 12350 passes and 12340 fails.
    if (r.type == "Counter32" || r.type == "Counter64" || r.type == "TimeTicks") {
      EXPECT_GE(std::stoull(o.value), std::stoull(r.value)) << r.oid;
    } else {
      EXPECT_EQ(o.value, r.value) << r.oid;
    }
  }
}

}  // namespace rw::snmp::interop
