#pragma once
// The device gauge families, kept apart from the metrics Registry, whose scrape builds a
// MetricFamily record per family. Here each family keeps no more than its name, its last sample
// and its value labels (a few dozen bytes besides the name: a unit polls hundreds of values per
// device and memory is the scarce resource), and one registered collectable writes them all in
// the text format.
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/collectable.hpp"
#include "metrics/metric_family.hpp"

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
  // `kind` is the caller's own note about the family (the recorder: the kind of value it was
  // made for), read back with Kind.
  Family* Add(std::string_view name, std::uint8_t kind = 0);
  // The first family added with this name, or null. Find and Add are called by one thread at a
  // time (the recorder serialises its calls); scrapes and Set may run meanwhile.
  Family* Find(std::string_view name) const;
  static std::uint8_t Kind(const Family& family) noexcept;
  // Replaces the family's series by the one with these value labels and sample. At most 256
  // different value types (the recorder has four); one more throws std::length_error. Reset and
  // set are one step under the lock, so a scrape never sees the family between the two.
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

  // The families in creation order as records, as the metrics Registry would give them: for a
  // writer to compare with.
  std::vector<metrics::MetricFamily> Collect() const;
  // Exactly what metrics::AppendFamilies writes for Collect(), without building it, a run of
  // families at a time, each run under its own lock.
  std::size_t AppendTextFrom(std::string& out, std::size_t cursor, std::size_t room) const override;
  bool Quick() const noexcept override { return true; }

 private:
  // One slot of the name index: part of the name's hash and the family's position + 1 (0: free).
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t position = 0;
  };

  // The label text of one value type, ready to copy: a family's series is its name, one or
  // three of these pieces and its sample.
  struct ValueTypeText {
    std::string name;
    std::string labels;       // all labels, the string value empty, up to the sample
    std::string afterString;  // the labels after the string value, up to the sample
  };

  // Add and Set with the lock held.
  Family* AddLocked(std::string_view name, std::uint8_t kind);
  void SetLocked(Family* family, std::string_view valueType, std::string_view stringValue, double value);
  std::string_view KeepName(std::string_view name);
  std::uint8_t ValueTypeIndex(std::string_view valueType);
  // The slot that holds `name`, or the free slot where it belongs.
  std::size_t Probe(std::string_view name, std::uint32_t tag) const noexcept;
  void GrowIndex();
  const Family& At(std::size_t index) const noexcept;
  std::size_t Length(const Family& family) const noexcept;
  std::size_t WriteRun(std::string& out, std::size_t next, std::size_t room) const;
  char* WriteLines(char* at, const Family& family) const noexcept;

  const std::string rollingStockNumber_, trainType_, subTrainType_;
  // Escaped label text before the string value.
  const std::string beforeStringValue_;
  std::vector<ValueTypeText> valueTypes_;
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
