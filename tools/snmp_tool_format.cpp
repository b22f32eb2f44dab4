#include "snmp_tool_format.hpp"

#include <fmt/format.h>

namespace rw::tools {
namespace {

using snmp::Asn1Type;

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t ValidSequence(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xbf;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    n = 2;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    n = 3;
    if (b0 == 0xe0) lo = 0xa0;
    if (b0 == 0xed) hi = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    n = 4;
    if (b0 == 0xf0) lo = 0x90;
    if (b0 == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xbf)) return 0;
  }
  return n;
}

std::string DecimalBytes(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out.push_back('.');
    out.append(std::to_string(static_cast<unsigned char>(bytes[i])));
  }
  return out;
}

std::string FormatValue(const snmp::VarBind& vb) {
  const auto& v = vb.Value;
  switch (static_cast<Asn1Type>(vb.Type)) {
    case Asn1Type::Integer:
      if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
      break;
    case Asn1Type::Counter32:
    case Asn1Type::Gauge32:
    case Asn1Type::TimeTicks:
    case Asn1Type::Counter64:
    case Asn1Type::Uinteger32:
      if (auto* u = std::get_if<std::uint64_t>(&v)) return std::to_string(*u);
      break;
    case Asn1Type::OctetString:
      if (auto* b = std::get_if<snmp::Bytes>(&v)) return ValidUtf8(b->data);
      break;
    case Asn1Type::IPAddress:
      if (auto* s = std::get_if<std::string>(&v)) return *s;
      if (auto* b = std::get_if<snmp::Bytes>(&v)) return DecimalBytes(b->data);
      break;
    case Asn1Type::OpaqueFloat:
      if (auto* f = std::get_if<float>(&v)) return fmt::format("{}", *f);
      break;
    case Asn1Type::OpaqueDouble:
      if (auto* d = std::get_if<double>(&v)) return fmt::format("{}", *d);
      break;
    default:
      break;
  }
  return {};  // types the service does not decode
}

}  // namespace

std::string ValidUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  bool inBadRun = false;
  while (!bytes.empty()) {
    const std::size_t n = ValidSequence(bytes);
    if (n == 0) {
      if (!inBadRun) out.append("\xef\xbf\xbd");
      inBadRun = true;
      bytes.remove_prefix(1);
      continue;
    }
    inBadRun = false;
    out.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  return out;
}

std::string FormatBinding(const snmp::VarBind& vb) {
  return fmt::format("{}\t{}\t{}", vb.Name, snmp::TypeName(vb.Type), FormatValue(vb));
}

}  // namespace rw::tools
