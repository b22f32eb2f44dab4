#pragma once
// The device gauge families, kept apart from the metrics Registry, whose scrape builds a
// MetricFamily record per family. Here each family keeps no more than its name, its last sample
// and its value labels (a few dozen bytes besides the name: a unit polls hundreds of values per
// device and memory is the scarce resource), and one registered collectable writes them all in
// the text format.
#include <cstdint>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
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

  // Add and Set for a run of values under one hold of the lock: the recorder takes one per map
  // it records instead of one per value; scrapes wait for the run to end.
  class Batch {
   public:
    explicit Batch(DeviceFamilies& families) : families_(families), lock_(families.mutex_) {}
    Family* Add(std::string_view name, std::uint8_t kind = 0);
    void Set(Family* family, std::string_view valueType, std::string_view stringValue, double value);

   private:
    DeviceFamilies& families_;
    std::unique_lock<std::shared_mutex> lock_;
  };

  // The families in creation order, as the metrics Registry would give them.
  std::vector<metrics::MetricFamily> Collect() const override;
  // Exactly what metrics::AppendFamilies writes for Collect(), without building it.
  void AppendText(std::string& out) const override;

 private:
  // One slot of the name index: part of the name's hash and the family's position + 1 (0: free).
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t position = 0;
  };

  // Add and Set with the lock held.
  Family* AddLocked(std::string_view name, std::uint8_t kind);
  void SetLocked(Family* family, std::string_view valueType, std::string_view stringValue, double value);
  std::string_view KeepName(std::string_view name);
  // The slot that holds `name`, or the free slot where it belongs.
  std::size_t Probe(std::string_view name, std::uint32_t tag) const noexcept;
  void GrowIndex();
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
  // The families by name: open addressing with linear probing over a power-of-two table, at most
  // three quarters full. The recorder looks up every value it records, and its lookups miss the
  // cache (a second passes between two polls): a slot of 8 bytes with the hash's tag in it costs
  // one miss where a node-based set's bucket, node and neighbours cost three or more, and takes
  // about a third of its memory.
  std::vector<Slot> slots_;
};

}  // namespace rw::devicemetrics
