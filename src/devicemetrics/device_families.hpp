#pragma once
// The device gauge families, kept apart from prometheus-cpp's Registry: registering thousands of
// families there one by one costs quadratic time, and a scrape would build a MetricFamily object
// per family. Here each family keeps its sample line ready in the text format, and one
// registered collectable writes them all.
#include <memory>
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
  Family* Add(std::string_view name);
  // Replaces the family's series by the one with these value labels and sample. Reset and set
  // are one step under the lock, so a scrape never sees the family between the two.
  void Set(Family* family, std::string_view valueType, std::string_view stringValue, double value);

  // The families in creation order, as prometheus-cpp's Registry would give them.
  std::vector<prometheus::MetricFamily> Collect() const override;
  // Exactly what metrics::AppendFamilies writes for Collect(), without building it.
  void AppendText(std::string& out) const override;

 private:
  const std::string rollingStockNumber_, trainType_, subTrainType_;
  // Escaped label text around the two per-series values.
  const std::string beforeStringValue_, beforeValueType_;
  mutable std::shared_mutex mutex_;  // scrapes read while the recorder writes
  std::vector<std::unique_ptr<Family>> families_;
};

}  // namespace rw::devicemetrics
