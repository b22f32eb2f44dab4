#pragma once
// The device gauge families, kept apart from the metrics Registry, whose scrape builds a
// MetricFamily record per family. Here each family keeps no more than its name, its last sample
// and its value labels (a few dozen bytes besides the name: a unit polls hundreds of values per
// device and memory is the scarce resource), and one collectable writes them all in
// the text format through the format's primitives.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "devicemetrics/metric_type.hpp"
#include "metrics/collectable.hpp"

namespace rw::devicemetrics {

// Families are only ever added and never lose their series: a scrape in pieces resumes by index.
class DeviceFamilies : public metrics::Collectable {
 public:
  // One gauge family with at most one series; handles stay valid for the collectable's life.
  struct Family;

  // The identity labels every series carries.
  DeviceFamilies(std::string rollingStockNumber, std::string trainType, std::string subTrainType);
  ~DeviceFamilies() override;

  // A new family without a series, exposed after its first Set. Names must be valid metric names.
  // `kind` is the kind of value the family is made for: its series' "value_type", read back with
  // Kind.
  Family* Add(std::string_view name, metricType kind);
  // The first family added with this name, or null. Find and Add are called by one thread at a
  // time (the recorder serialises its calls); scrapes and Set may run meanwhile.
  Family* Find(std::string_view name) const;
  static metricType Kind(const Family& family) noexcept;
  // Replaces the family's series by the one with this string value and sample; its value type is
  // the family's kind. Reset and set are one step under the lock, so a scrape never sees the
  // family between the two.
  void Set(Family* family, std::string_view stringValue, double value);

  // Add and Set for a run of values under one hold of the lock: the recorder takes one per map
  // it records instead of one per value; scrapes wait for the run to end.
  class Batch {
   public:
    explicit Batch(DeviceFamilies& families) : families_(families), lock_(families.mutex_) {}
    Family* Add(std::string_view name, metricType kind);
    void Set(Family* family, std::string_view stringValue, double value);

   private:
    DeviceFamilies& families_;
    std::unique_lock<std::shared_mutex> lock_;
  };

  // The families with a series, in creation order, a run of families at a time, each run under
  // its own lock: what the registry writes for a gauge family of one series with these labels.
  std::size_t AppendTextFrom(std::string& out, std::size_t cursor, std::size_t room) const override;
  bool Quick() const noexcept override { return true; }

 private:
  // One slot of the name index: part of the name's hash and the family's position + 1 (0: free).
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t position = 0;
  };

  // The label text of one value type, ready to copy: a family's series is its name, one or
  // three pieces of label text and its sample.
  struct ValueTypeText {
    std::string labels;       // all labels, the string value empty
    std::string afterString;  // the labels after the string value
  };

  // Add and Set with the lock held.
  Family* AddLocked(std::string_view name, metricType kind);
  void SetLocked(Family* family, std::string_view stringValue, double value);
  std::string_view KeepName(std::string_view name);
  const ValueTypeText& TextOf(metricType kind) const noexcept;
  // The slot that holds `name`, or the free slot where it belongs.
  std::size_t Probe(std::string_view name, std::uint32_t tag) const noexcept;
  void GrowIndex();
  const Family& At(std::size_t index) const noexcept;
  std::size_t Length(const Family& family) const noexcept;
  std::size_t WriteRun(std::string& out, std::size_t next, std::size_t room) const;
  char* WriteLines(char* at, const Family& family) const noexcept;

  // Escaped label text before the string value.
  const std::string beforeStringValue_;
  // By kind; the last one for a kind that has no name ("unknown").
  std::array<ValueTypeText, kMetricTypes + 1> valueTypes_;
  mutable std::shared_mutex mutex_;  // scrapes read while the recorder writes
  // The families in creation order, in blocks that never move: handles stay valid, and a scrape
  // reads them from contiguous memory.
  std::vector<std::unique_ptr<Family[]>> familyBlocks_;
  std::size_t familyCount_ = 0;
  // The names, packed into blocks that never move, so the views into them stay valid: one
  // allocation per hundred names instead of one per name.
  std::vector<std::unique_ptr<char[]>> nameBlocks_;
  char* nameNext_ = nullptr;
  std::size_t nameRoom_ = 0;
  // The families by name: open addressing with linear probing over a power-of-two table, at most
  // three quarters full. The recorder looks up every value it records, and its lookups miss the
  // cache (a second passes between two polls): a slot of 8 bytes with the hash's tag in it costs
  // one miss where a node-based set's bucket, node and neighbours cost three or more, and takes
  // about a third of its memory.
  std::vector<Slot> slots_;
};

}  // namespace rw::devicemetrics
