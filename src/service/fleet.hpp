#pragma once
// The fleet file: for every train type and range of RSU numbers, the devices a unit has and
// what to fetch from them. Loaded once at start and read-only afterwards.
//
// Maps are ordered by key (byte-wise), so every walk over them (version resolution, range
// selection, poller start-up) visits the keys in the same order on every start.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "snmp/walk_item.hpp"

namespace rw::service {

inline constexpr Sentinel ErrInvalidSNMPVersion{"invalid SNMP version"};
inline constexpr Sentinel ErrNoDeviceEntry{"no device entry found"};
inline constexpr Sentinel ErrTrainTypeSettingsNotFound{"train type settings not found"};
inline constexpr Sentinel ErrTrainTypeRangeNotFound{"train type range settings not found"};

using SNMPVersion = std::string;
using PreferredType = snmp::PreferredType;
using StrParseFormat = snmp::StrParseFormat;
using WalkField = snmp::WalkField;
using WalkItem = snmp::WalkItem;

struct Location {
  std::string IP;
  std::string DNS;
  std::vector<std::int64_t> IfOperUp;
};

// One device class of a range (its switches, its WAPs or its CCU).
struct DeviceEntry {
  std::string IP;
  std::string DNS;
  std::map<std::string, service::Location> Location;
  service::SNMPVersion SNMPVersion;
  // SNMP message version: 1 for SNMPv2c, 3 for SNMPv3, 0 while unresolved. Never read from the file.
  std::uint8_t ResolvedVersion = 0;
  std::map<std::string, std::string> SNMPItems;
  std::map<std::string, service::PreferredType> PreferredTypes;
  std::map<std::string, service::WalkItem> WalkItems;
};

// Resolves the entry's version text; an absent entry gives ErrNoDeviceEntry.
Status fillSnmpVersions(DeviceEntry* entry);

struct RangeSettings {
  std::string SubType;
  std::int64_t Cars = 0;
  // Shared with the fleet: a chosen range is a copy whose entries are the fleet's own.
  std::shared_ptr<DeviceEntry> Switches;
  std::shared_ptr<DeviceEntry> WAPs;
  std::shared_ptr<DeviceEntry> CCU;

  // Resolves the versions of all three entries; every problem, joined.
  Status fillSnmpVersions();
};

struct TrainType {
  std::map<std::string, RangeSettings> Ranges;
};

struct Fleet {
  std::map<std::string, TrainType> TrainTypes;

  // Resolves the SNMP versions of every range of every train type; problems are logged.
  void FillSnmpValues();
  // The settings of the range that covers `rsuNumber` within `trainType`.
  Result<RangeSettings> GetRangeSettings(const std::string& trainType, const std::string& rsuNumber) const;
};

// Reads and decodes the fleet file; a decoding error lists every problem with its line.
Result<Fleet> LoadFleetConfiguration(const std::string& filename);

}  // namespace rw::service
