/*
 * Gives the printable name of an SNMP value's type code through a fixed switch, with a formatted
 * fallback so that an unlisted code still yields text.
 */
#include <fmt/format.h>

#include "snmp/snmp_client.hpp"

namespace rw::snmp {

std::string TypeName(std::uint8_t code) {
  // There is no default label, so a code that matches no case drops out of the switch and reaches
  // the fallback below it.
  switch (static_cast<Asn1Type>(code)) {
    case Asn1Type::EndOfContents:
      return "EndOfContents";
    case Asn1Type::Boolean:
      return "Boolean";
    case Asn1Type::Integer:
      return "Integer";
    case Asn1Type::BitString:
      return "BitString";
    case Asn1Type::OctetString:
      return "OctetString";
    case Asn1Type::Null:
      return "Null";
    case Asn1Type::ObjectIdentifier:
      return "ObjectIdentifier";
    case Asn1Type::ObjectDescription:
      return "ObjectDescription";
    case Asn1Type::IPAddress:
      return "IPAddress";
    case Asn1Type::Counter32:
      return "Counter32";
    case Asn1Type::Gauge32:
      return "Gauge32";
    case Asn1Type::TimeTicks:
      return "TimeTicks";
    case Asn1Type::Opaque:
      return "Opaque";
    case Asn1Type::NsapAddress:
      return "NsapAddress";
    case Asn1Type::Counter64:
      return "Counter64";
    case Asn1Type::Uinteger32:
      return "Uinteger32";
    case Asn1Type::OpaqueFloat:
      return "OpaqueFloat";
    case Asn1Type::OpaqueDouble:
      return "OpaqueDouble";
    case Asn1Type::NoSuchObject:
      return "NoSuchObject";
    case Asn1Type::NoSuchInstance:
      return "NoSuchInstance";
    case Asn1Type::EndOfMibView:
      return "EndOfMibView";
  }
  // fmt prints a std::uint8_t as a decimal number, not as a character, so an unlisted 200 would
  // give "Unknown(200)".
  return fmt::format("Unknown({})", code);
}

}  // namespace rw::snmp
