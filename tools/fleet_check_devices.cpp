// Device groups of one range: versions, OIDs, walk items, locations and addresses, judged with the
// service's own code (version resolution, OID encoder, address rules).
#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "fleet_check.hpp"
#include "snmp/ber.hpp"
#include "snmp/oid_text.hpp"
#include "train/address.hpp"

namespace rw::tools {
namespace {

using service::DeviceEntry;
using service::KeyLines;

// One device group of the range under check, and where it stands in the file.
struct Group {
  const std::string& typeName;
  const std::string& rangeKey;
  const service::RangeSettings& range;
  std::string_view key;    // "switches", "WAPs", "CCU"
  std::string_view label;  // the label of the service's version warning
  const DeviceEntry& entry;
  const KeyLines* lines;  // the group's key, or nullptr

  int Line(std::initializer_list<std::string_view> path = {}) const {
    return lines == nullptr ? 0 : lines->LineOf(path);
  }
  std::string Where() const { return fmt::format("train type \"{}\", range \"{}\", {}", typeName, rangeKey, key); }
};

// Encodes OIDs as a request would; one buffer for the whole check.
class OidProbe {
 public:
  // Why `oid` cannot be sent, or why its answer would not be recognised; nullopt when it is fine.
  // Answers name their objects in canonical dotted text (".1.3.6.1"), and the getter and the
  // walk compare those names with the configured text as it stands, so it must be canonical too;
  // only a walk root of one arc is exempt (sent as "X.0", yet the names below it still match).
  std::optional<std::string> Problem(std::string_view oid, bool walkRoot) {
    encoded_.clear();
    if (auto st = snmp::ber::Writer(encoded_).Oid(oid); !st)
      return fmt::format("cannot be sent: {}", st.error().Text());
    snmp::ber::Reader reader(encoded_);
    auto tlv = reader.Next();
    canonical_.clear();
    if (!tlv || !snmp::ber::AppendOidText(tlv->content, canonical_)) return "cannot be sent";
    if (walkRoot && oid.find('.', 1) == std::string_view::npos) return std::nullopt;
    if (oid != canonical_) {
      return fmt::format("is answered under the name {}, which differs from the text: nothing fetched is recorded",
                         canonical_);
    }
    return std::nullopt;
  }

 private:
  std::string encoded_;
  std::string canonical_;
};

void CheckVersion(const Group& g, Findings& out) {
  if (g.entry.ResolvedVersion != 0) return;
  DeviceEntry probe;
  probe.SNMPVersion = g.entry.SNMPVersion;
  auto st = service::fillSnmpVersions(&probe);
  if (st) return;
  // The warning every unit logs at start, here with its line.
  out.Add(g.Line({"snmp_version"}), Severity::Warning,
          fmt::format("failed to fill snmp versions ({} - {}): {} - {}: {} (this device group is not polled)",
                      g.typeName, g.rangeKey, g.range.SubType, g.label, st.error().Text()));
}

void CheckOids(const Group& g, OidProbe& probe, Findings& out) {
  for (const auto& [name, oid] : g.entry.SNMPItems) {
    if (auto problem = probe.Problem(oid, false)) {
      out.Add(g.Line({"snmp_items", name}), Severity::Error,
              fmt::format("{}: snmp item \"{}\": OID \"{}\" {}", g.Where(), name, oid, *problem));
    }
  }
  for (const auto& [name, item] : g.entry.WalkItems) {
    if (auto problem = probe.Problem(snmp::NormalizeRoot(item.OID), true)) {
      out.Add(g.Line({"walk_items", name, "oid"}), Severity::Error,
              fmt::format("{}: walk item \"{}\": OID \"{}\" {}", g.Where(), name, item.OID, *problem));
    }
  }
}

void CheckWalkItems(const Group& g, Findings& out) {
  for (const auto& [name, item] : g.entry.WalkItems) {
    if (item.TotalFields <= 0) {
      out.Add(g.Line({"walk_items", name, "total_fields"}), Severity::Error,
              fmt::format("{}: walk item \"{}\": total_fields is {}: the walk gives no rows", g.Where(), name,
                          item.TotalFields));
      continue;
    }
    for (std::size_t i = 0; i < item.Fields.size(); ++i) {
      const fetch::WalkField& field = item.Fields[i];
      if (field.Stride >= 0 && field.Stride < item.TotalFields) continue;
      const std::string index = std::to_string(i);
      out.Add(g.Line({"walk_items", name, "fields", index, "stride"}), Severity::Error,
              fmt::format("{}: walk item \"{}\": field \"{}\" has stride {}, outside the {} columns of a row",
                          g.Where(), name, field.Name, field.Stride, item.TotalFields));
    }
  }
}

bool HasItems(const DeviceEntry& entry) { return !entry.SNMPItems.empty() || !entry.WalkItems.empty(); }

void CheckWhatIsPolled(const Group& g, Findings& out) {
  const bool isCCU = g.key == "CCU";  // one device at the entry's own address; no location map
  if (isCCU) {
    if (!HasItems(g.entry)) {
      out.Add(g.Line(), Severity::Warning, fmt::format("{}: nothing to fetch, so the CCU is not polled", g.Where()));
    }
    return;
  }
  if (!g.entry.Location.empty() && !HasItems(g.entry)) {
    out.Add(
        g.Line(), Severity::Warning,
        fmt::format("{}: {} locations but nothing to fetch, so none is polled", g.Where(), g.entry.Location.size()));
  } else if (g.entry.Location.empty() && HasItems(g.entry)) {
    out.Add(g.Line(), Severity::Warning,
            fmt::format("{}: items to fetch but no locations, so nothing is polled", g.Where()));
  }
}

// The devices of one range that start a poller, by the host and port they are polled at. A
// range holds a few dozen devices: a vector sorted once is cheaper than a map per range.
class Addresses {
 public:
  void Add(const Group& g, const std::string& name, const service::Location* where, Findings& out) {
    const int line = where != nullptr ? g.Line({"location", name}) : g.Line();
    const std::string address = train::LocationAddress(kPlaceholderHostIP, g.entry, where);
    auto hostPort = train::getAddressAndPort(address);
    if (!hostPort) {
      out.Add(line, Severity::Error,
              fmt::format("{} \"{}\": address {}: {}", g.Where(), name, address, hostPort.error().Text()));
      return;
    }
    devices_.push_back({fmt::format("{}:{}", hostPort->host, hostPort->port), g.key, &name, line});
  }

  // Every device polled where an earlier one of the range already is; then starts afresh.
  void Report(const std::string& typeName, const std::string& rangeKey, Findings& out) {
    std::stable_sort(devices_.begin(), devices_.end(),
                     [](const Device& a, const Device& b) { return a.polledAt < b.polledAt; });
    std::size_t first = 0;  // the first device, in check order, of a run with one address
    for (std::size_t i = 1; i < devices_.size(); ++i) {
      const Device& a = devices_[first];
      const Device& b = devices_[i];
      if (a.polledAt != b.polledAt) {
        first = i;
        continue;
      }
      out.Add(b.line, Severity::Warning,
              fmt::format("train type \"{}\", range \"{}\": {} \"{}\" and {} \"{}\" (line {}) are both polled at {}",
                          typeName, rangeKey, b.group, *b.name, a.group, *a.name, a.line, b.polledAt));
    }
    devices_.clear();
  }

 private:
  struct Device {
    std::string polledAt;  // host:port
    std::string_view group;
    const std::string* name;  // the location's key in the fleet, or the CCU's fixed name
    int line;
  };
  std::vector<Device> devices_;
};

}  // namespace

void CheckRange(const std::string& typeName, const std::string& key, const service::RangeSettings& range,
                const KeyLines* rangeLines, Findings& out) {
  static thread_local OidProbe probe;
  static thread_local Addresses addresses;
  const struct {
    std::string_view key;
    std::string_view label;
    const std::shared_ptr<DeviceEntry>& entry;
  } groups[] = {{"switches", "switches", range.Switches}, {"WAPs", "waps", range.WAPs}, {"CCU", "ccu", range.CCU}};
  for (const auto& [groupKey, label, entry] : groups) {
    if (!entry) continue;
    const KeyLines* lines = rangeLines != nullptr ? rangeLines->Find({groupKey}) : nullptr;
    const Group g{typeName, key, range, groupKey, label, *entry, lines};
    CheckVersion(g, out);
    CheckOids(g, probe, out);
    CheckWalkItems(g, out);
    CheckWhatIsPolled(g, out);
    if (!HasItems(*entry)) continue;
    if (groupKey == "CCU") {
      static const std::string kCCUName = "main";
      addresses.Add(g, kCCUName, nullptr, out);
      continue;
    }
    for (const auto& [name, where] : entry->Location) addresses.Add(g, name, &where, out);
  }
  addresses.Report(typeName, key, out);
}

}  // namespace rw::tools
