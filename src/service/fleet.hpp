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
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "fetch/walk_item.hpp"

namespace rw::service {

inline constexpr Sentinel ErrInvalidSNMPVersion{"invalid SNMP version"};
inline constexpr Sentinel ErrNoDeviceEntry{"no device entry found"};
inline constexpr Sentinel ErrTrainTypeSettingsNotFound{"train type settings not found"};
inline constexpr Sentinel ErrTrainTypeRangeNotFound{"train type range settings not found"};

using SNMPVersion = std::string;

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
  std::map<std::string, fetch::PreferredType> PreferredTypes;
  std::map<std::string, fetch::WalkItem> WalkItems;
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

// The RSU numbers a range key covers, both ends included.
struct RangeBounds {
  std::int64_t first = 0;
  std::int64_t last = 0;
};

// Reads a range key as the selection does: one number (leading "+" or "-" allowed), or two digit
// runs joined by one hyphen. A key that covers nothing gives the error the selection logs when it
// skips that key ("invalid range string - ignored: 5 - 10"); "10-5" gives first > last.
Result<RangeBounds> ParseRangeKey(std::string_view key);

struct TrainType {
  std::map<std::string, RangeSettings> Ranges;
};

struct Fleet {
  std::map<std::string, TrainType> TrainTypes;

  // Resolves the SNMP versions of every range of every train type; problems are logged.
  void FillSnmpValues();
  // The settings of the range that covers `rsuNumber` within `trainType`.
  Result<RangeSettings> GetRangeSettings(const std::string& trainType, const std::string& rsuNumber) const;
  // The same choice, as the entry of the chosen range (its key and the fleet's own record).
  Result<std::map<std::string, RangeSettings>::const_iterator> SelectRange(const std::string& trainType,
                                                                           const std::string& rsuNumber) const;
};

struct KeyLines;

// Reads and decodes the fleet file; a decoding error lists every problem with its line. With
// `lines`, also records where each key of the file stands.
Result<Fleet> LoadFleetConfiguration(const std::string& filename, KeyLines* lines = nullptr);

}  // namespace rw::service
