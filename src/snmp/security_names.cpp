/*
 * Translates security settings to and from their configured names through three constant tables.
 * Both directions scan the same table, ValueOf by name and NameOf by value, so a parsed name
 * converts back to itself. The public functions only choose the table.
 */
#include "snmp/security_names.hpp"

#include <span>

namespace rw::snmp {
namespace {

template <typename T>
struct Named {
  std::string_view name;
  T value;
};

// An enumerator without a row here still compiles, but its name would not parse and Name would
// return an empty view.
constexpr Named<AuthProtocol> kAuthProtocols[] = {
    {"NoAuth", AuthProtocol::NoAuth}, {"MD5", AuthProtocol::MD5},       {"SHA", AuthProtocol::SHA},
    {"SHA224", AuthProtocol::SHA224}, {"SHA256", AuthProtocol::SHA256}, {"SHA384", AuthProtocol::SHA384},
    {"SHA512", AuthProtocol::SHA512},
};

constexpr Named<PrivProtocol> kPrivProtocols[] = {
    {"NoPriv", PrivProtocol::NoPriv},   {"DES", PrivProtocol::DES},       {"AES", PrivProtocol::AES},
    {"AES192", PrivProtocol::AES192},   {"AES256", PrivProtocol::AES256}, {"AES192C", PrivProtocol::AES192C},
    {"AES256C", PrivProtocol::AES256C},
};

// Flags are compared as a whole byte, not bit by bit: authPriv is 1 | 2 = 3, while 1 | 4 = 5
// matches no row and has no name.
constexpr Named<std::uint8_t> kSecurityLevels[] = {
    {"noAuthNoPriv", 0},
    {"authNoPriv", kFlagAuth},
    {"authPriv", kFlagAuth | kFlagPriv},
    {"reportable", kFlagReportable},
};

template <typename T>
std::optional<T> ValueOf(std::span<const Named<T>> table, std::string_view name) noexcept {
  for (const Named<T>& entry : table) {
    if (entry.name == name) return entry.value;
  }
  return std::nullopt;
}

// The view returned points at a string literal, so it stays valid for the whole run.
template <typename T>
std::string_view NameOf(std::span<const Named<T>> table, T value) noexcept {
  for (const Named<T>& entry : table) {
    if (entry.value == value) return entry.name;
  }
  return {};
}

}  // namespace

std::optional<AuthProtocol> ParseAuthProtocol(std::string_view name) noexcept {
  // T is spelled out because it cannot be deduced through the conversion from array to span.
  return ValueOf<AuthProtocol>(kAuthProtocols, name);
}
std::optional<PrivProtocol> ParsePrivProtocol(std::string_view name) noexcept {
  return ValueOf<PrivProtocol>(kPrivProtocols, name);
}
std::optional<std::uint8_t> ParseSecurityLevel(std::string_view name) noexcept {
  return ValueOf<std::uint8_t>(kSecurityLevels, name);
}

std::string_view Name(AuthProtocol protocol) noexcept { return NameOf<AuthProtocol>(kAuthProtocols, protocol); }
std::string_view Name(PrivProtocol protocol) noexcept { return NameOf<PrivProtocol>(kPrivProtocols, protocol); }
std::string_view SecurityLevelName(std::uint8_t msgFlags) noexcept {
  return NameOf<std::uint8_t>(kSecurityLevels, msgFlags);
}

}  // namespace rw::snmp
