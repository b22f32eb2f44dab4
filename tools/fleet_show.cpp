#include "fleet_show.hpp"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "fleet_check.hpp"
#include "train/address.hpp"

namespace rw::tools {
namespace {

using service::DeviceEntry;

std::string PollVersion(std::uint8_t resolved) {
  if (resolved == snmp::kVersion2c) return "2c";
  if (resolved == snmp::kVersion3) return "3";
  return "";
}

void EmitWalkItem(YAML::Emitter& y, const fetch::WalkItem& item) {
  y << YAML::BeginMap;
  y << YAML::Key << "oid" << YAML::Value << item.OID;
  y << YAML::Key << "index_start" << YAML::Value << item.IndexStart;
  y << YAML::Key << "total_fields" << YAML::Value << item.TotalFields;
  y << YAML::Key << "fields" << YAML::Value << YAML::BeginSeq;
  for (const auto& field : item.Fields) {
    y << YAML::Flow << YAML::BeginMap << YAML::Key << "name" << YAML::Value << field.Name;
    y << YAML::Key << "stride" << YAML::Value << field.Stride;
    if (!field.Format.empty()) y << YAML::Key << "format" << YAML::Value << field.Format;
    y << YAML::EndMap;
  }
  y << YAML::EndSeq << YAML::EndMap;
}

template <typename Map>
void EmitTextMap(YAML::Emitter& y, std::string_view key, const Map& map) {
  if (map.empty()) return;
  y << YAML::Key << std::string(key) << YAML::Value << YAML::BeginMap;
  for (const auto& [name, text] : map) y << YAML::Key << name << YAML::Value << text;
  y << YAML::EndMap;
}

// Where a device is polled, as the service would address it; a bad port is shown as the error
// the service logs instead of polling.
std::string PolledAt(const DeviceEntry& entry, const service::Location* where) {
  const std::string address = train::LocationAddress(kPlaceholderHostIP, entry, where);
  auto hostPort = train::getAddressAndPort(address);
  if (!hostPort) return fmt::format("{} (not polled: {})", address, hostPort.error().Text());
  return fmt::format("{}:{}", hostPort->host, hostPort->port);
}

void EmitDevice(YAML::Emitter& y, std::string_view type, const DeviceEntry& entry) {
  y << YAML::Key << std::string(type) << YAML::Value << YAML::BeginMap;
  y << YAML::Key << "snmp_version" << YAML::Value << entry.SNMPVersion;
  const std::string version = PollVersion(entry.ResolvedVersion);
  if (version.empty()) {
    y << YAML::Key << "not_polled" << YAML::Value << "invalid SNMP version";
  } else if (entry.SNMPItems.empty() && entry.WalkItems.empty()) {
    y << YAML::Key << "not_polled" << YAML::Value << "no snmp or walk items to query";
  } else {
    y << YAML::Key << "polled_as" << YAML::Value << ("SNMPv" + version);
  }
  y << YAML::Key << "locations" << YAML::Value << YAML::BeginMap;
  if (type == "CCU") {
    y << YAML::Key << "main" << YAML::Value << PolledAt(entry, nullptr);
  } else {
    for (const auto& [name, where] : entry.Location) y << YAML::Key << name << YAML::Value << PolledAt(entry, &where);
  }
  y << YAML::EndMap;
  EmitTextMap(y, "snmp_items", entry.SNMPItems);
  EmitTextMap(y, "preferred_types", entry.PreferredTypes);
  if (!entry.WalkItems.empty()) {
    y << YAML::Key << "walk_items" << YAML::Value << YAML::BeginMap;
    for (const auto& [name, item] : entry.WalkItems) {
      y << YAML::Key << name << YAML::Value;
      EmitWalkItem(y, item);
    }
    y << YAML::EndMap;
  }
  y << YAML::EndMap;
}

}  // namespace

Result<std::string> ShowUnit(const service::Fleet& fleet, const Unit& unit) {
  auto chosen = fleet.SelectRange(unit.trainType, unit.rsuNumber);
  if (!chosen) return Fail(Wrap(chosen.error(), "cannot load train rsu range settings: " + chosen.error().Text()));
  const auto& [key, range] = **chosen;

  YAML::Emitter y;
  y << YAML::BeginMap;
  y << YAML::Key << "unit" << YAML::Value << YAML::BeginMap;
  y << YAML::Key << "train_type" << YAML::Value << unit.trainType;
  y << YAML::Key << "rsu_number" << YAML::Value << YAML::DoubleQuoted << unit.rsuNumber;
  y << YAML::Key << "sub_train_type" << YAML::Value << unit.subType;
  y << YAML::EndMap;
  y << YAML::Key << "range" << YAML::Value << YAML::DoubleQuoted << key;
  y << YAML::Key << "subtype" << YAML::Value << range.SubType;
  y << YAML::Key << "cars" << YAML::Value << range.Cars;
  y << YAML::Key << "host_address" << YAML::Value << std::string(kPlaceholderHostIP)
    << YAML::Comment("placeholder for the unit's own IPv4 address");
  y << YAML::Key << "devices" << YAML::Value << YAML::BeginMap;
  // In the order the service starts them.
  if (range.Switches) EmitDevice(y, "switches", *range.Switches);
  if (range.WAPs) EmitDevice(y, "WAPs", *range.WAPs);
  if (range.CCU) EmitDevice(y, "CCU", *range.CCU);
  y << YAML::EndMap << YAML::EndMap;
  return std::string(y.c_str()) + "\n";
}

}  // namespace rw::tools
