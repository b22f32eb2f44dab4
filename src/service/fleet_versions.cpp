// Resolution of the device entries' SNMP version texts, for the whole fleet: a faulty entry
// anywhere in the file is reported by every unit at start, not only by the unit it belongs to.
#include <fmt/format.h>

#include "logging/log.hpp"
#include "service/fleet.hpp"
#include "snmp/snmp_client.hpp"

namespace rw::service {
namespace {

void fillDeviceEntrySnmpVersions(const RangeSettings& range, DeviceEntry* entry, std::string_view label,
                                 std::vector<Error>& errs) {
  Status status = fillSnmpVersions(entry);
  if (status || errors::Is(status.error(), ErrNoDeviceEntry)) return;
  errs.push_back(Wrap(status.error(), fmt::format("{} - {}: {}", range.SubType, label, status.error().Text())));
}

}  // namespace

Status fillSnmpVersions(DeviceEntry* entry) {
  if (entry == nullptr) return Fail(ErrNoDeviceEntry);
  // Exact comparison on the whole text: "2c", " 2" and "" are all refused.
  if (entry->SNMPVersion == "2") {
    entry->ResolvedVersion = snmp::kVersion2c;
  } else if (entry->SNMPVersion == "3") {
    entry->ResolvedVersion = snmp::kVersion3;
  } else {
    return Fail(WrapPrefix(Error(ErrInvalidSNMPVersion), entry->SNMPVersion));
  }
  return {};
}

Status RangeSettings::fillSnmpVersions() {
  std::vector<Error> errs;
  fillDeviceEntrySnmpVersions(*this, Switches.get(), "switches", errs);
  fillDeviceEntrySnmpVersions(*this, WAPs.get(), "waps", errs);
  fillDeviceEntrySnmpVersions(*this, CCU.get(), "ccu", errs);
  if (errs.empty()) return {};
  return Fail(Join(std::move(errs)));
}

void Fleet::FillSnmpValues() {
  for (auto& [typeName, trainType] : TrainTypes) {
    for (auto& [rangeKey, range] : trainType.Ranges) {
      Status status = range.fillSnmpVersions();
      if (!status) LOG_WARN_ERR(status.error(), "failed to fill snmp versions ({} - {})", typeName, rangeKey);
    }
  }
}

}  // namespace rw::service
