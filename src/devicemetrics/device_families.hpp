#pragma once
// The device gauge families, kept apart from the metrics Registry, whose scrape builds a
// MetricFamily record per family. Here each family keeps no more than its name, its last sample
// and its value labels (a few dozen bytes besides the name: a unit polls hundreds of values per
// device and memory is the scarce resource), and one registered collectable writes them all in
// the text format.
#include <cstdint>
#include <deque>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "metrics/registry.hpp"

namespace rw::devicemetrics {

class DeviceFamilies : public metrics::TextCollectable {
 public:
  // One gauge family with at most one series; handles stay valid for the collectable's life.
  struct Family;

  // The identity labels every series carries.
  DeviceFamilies(std::string rollingStockNumber, std::string trainType, std::string subTrainType);
  ~DeviceFamilies() override;

  // A new family without a series, exposed after its first Set. Names must be valid metric names.
  // `kind` is the caller's own note about the family (the recorder: the kind of value it was
  // made for), read back with Kind.
  Family* Add(std::string_view name, std::uint8_t kind = 0);
  // The first family added with this name, or null. Find and Add are called by one thread at a
  // time (the recorder serialises its calls); scrapes and Set may run meanwhile.
  Family* Find(std::string_view name) const;
  static std::uint8_t Kind(const Family& family) noexcept;
  // Replaces the family's series by the one with these value labels and sample. `valueType`
  // must outlive the collectable and be shorter than 256 characters (the recorder passes
  // literals). Reset and set are one step under the lock, so a scrape never sees the family
  // between the two.
  void Set(Family* family, std::string_view valueType, std::string_view stringValue, double value);

  // The families in creation order, as the metrics Registry would give them.
  std::vector<metrics::MetricFamily> Collect() const override;
  // Exactly what metrics::AppendFamilies writes for Collect(), without building it.
  void AppendText(std::string& out) const override;

 private:
  struct ByName {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept;
    std::size_t operator()(const Family* family) const noexcept;
    bool operator()(const Family* a, const Family* b) const noexcept;
    bool operator()(std::string_view a, const Family* b) const noexcept;
    bool operator()(const Family* a, std::string_view b) const noexcept;
  };

  std::string_view KeepName(std::string_view name);
  std::size_t LineLength(const Family& family) const noexcept;
  char* WriteLines(char* at, const Family& family) const noexcept;

  const std::string rollingStockNumber_, trainType_, subTrainType_;
  // Escaped label text around the two per-series values.
  const std::string beforeStringValue_, beforeValueType_;
  mutable std::shared_mutex mutex_;  // scrapes read while the recorder writes
  std::deque<Family> families_;      // a deque never moves what it holds: handles stay valid
  // The names, packed into blocks that are only ever appended to within their capacity, so the
  // views into them stay valid: one allocation per hundred names instead of one per name.
  std::vector<std::string> nameBlocks_;
  std::unordered_set<Family*, ByName, ByName> byName_;
};

}  // namespace rw::devicemetrics
