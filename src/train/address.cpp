// Device addresses: how a configured address becomes the host and port a client talks to.
#include <fmt/format.h>

#include "service/decimal.hpp"
#include "train/address.hpp"

namespace rw::train {
namespace {

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, from)) {
    parts.push_back(text.substr(from, at - from));
    from = at + 1;
  }
  parts.push_back(text.substr(from));
  return parts;
}

}  // namespace

// Devices sit in the train's own network: a configured IP contributes only its last part.
std::string buildIP(std::string_view hostIP, std::string_view ip) {
  std::vector<std::string_view> host = Split(hostIP, '.');
  host.resize(3);  // the host's address always has four parts
  return fmt::format("{}.{}.{}.{}", host[0], host[1], host[2], Split(ip, '.').back());
}

std::string LocationAddress(std::string_view hostIP, const service::DeviceEntry& entry,
                            const service::Location* where) {
  const std::string& dns = where ? where->DNS : entry.DNS;
  if (!dns.empty()) return dns;
  return buildIP(hostIP, where ? where->IP : entry.IP);
}

Result<HostAndPort> getAddressAndPort(std::string_view address) {
  auto colon = address.find(':');
  if (colon == std::string_view::npos) return HostAndPort{std::string(address), snmp::kDefaultPort};
  auto port = service::ParseUint(address.substr(colon + 1), 16);
  if (!port) {
    return Fail(
        Wrap(port.error(), fmt::format("error parsing port of device config address: {}", port.error().Text())));
  }
  return HostAndPort{std::string(address.substr(0, colon)), static_cast<std::uint16_t>(*port)};
}

}  // namespace rw::train
