#include <fmt/format.h>

#include <array>
#include <limits>
#include <optional>
#include <string_view>

#include "service/config.hpp"

namespace rw::service {
namespace {

struct Entry {
  std::string_view text;
  std::uint8_t value;
};

constexpr std::array kAuthProtocols = {
    Entry{"NoAuth", auth::kNoAuth}, Entry{"MD5", auth::kMD5},       Entry{"SHA", auth::kSHA},
    Entry{"SHA224", auth::kSHA224}, Entry{"SHA256", auth::kSHA256}, Entry{"SHA384", auth::kSHA384},
};

constexpr std::array kPrivProtocols = {
    Entry{"NoPriv", priv::kNoPriv},   Entry{"DES", priv::kDES},       Entry{"AES", priv::kAES},
    Entry{"AES192", priv::kAES192},   Entry{"AES256", priv::kAES256}, Entry{"AES192C", priv::kAES192C},
    Entry{"AES256C", priv::kAES256C},
};

// RFC 3412 message flags: authentication 1, privacy 2, reportable 4.
constexpr std::array kSecurityLevels = {
    Entry{"noAuthNoPriv", 0},
    Entry{"authNoPriv", 1},
    Entry{"authPriv", 3},
    Entry{"reportable", 4},
};

template <std::size_t N>
std::optional<std::uint8_t> Resolve(const std::array<Entry, N>& table, std::string_view text) {
  for (const Entry& e : table) {
    if (e.text == text) return e.value;
  }
  return std::nullopt;
}

}  // namespace

Status SNMPConfig::FillSnmpValues() {
  const std::optional<std::uint8_t> authCode = Resolve(kAuthProtocols, AuthProtocol);
  if (!authCode) {
    return Fail(WrapPrefix(ErrInvalidAuthProtocol,
                           fmt::format("snmp authentication protocol '{}' not supported", AuthProtocol)));
  }
  ResolvedAuthProtocol = *authCode;

  const std::optional<std::uint8_t> privCode = Resolve(kPrivProtocols, PrivProtocol);
  if (!privCode) {
    return Fail(WrapPrefix(ErrInvalidPrivProtocol, fmt::format("snmp priv protocol '{}' not supported", PrivProtocol)));
  }
  ResolvedPrivProtocol = *privCode;

  const std::optional<std::uint8_t> level = Resolve(kSecurityLevels, SecurityLevel);
  if (!level) {
    return Fail(
        WrapPrefix(ErrInvalidSecurityLevel, fmt::format("snmp security level '{}' not supported", SecurityLevel)));
  }
  ResolvedSecurityLevel = *level;

  if (Community.empty()) Community = std::string(kDefaultCommunity);

  // The request field is a non-negative 32-bit integer.
  if (MaxRepetitions < 0 || MaxRepetitions > std::numeric_limits<std::int32_t>::max()) {
    return Fail(Error(fmt::format("snmp max_repetitions {} out of range (0 to {})", MaxRepetitions,
                                  std::numeric_limits<std::int32_t>::max())));
  }
  return {};
}

}  // namespace rw::service
