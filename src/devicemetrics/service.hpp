#pragma once
// The device metrics recorder: every fetched device value becomes a gauge family of its own,
// named after the device and the value, whose single series carries the train's identity.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "devicemetrics/device_families.hpp"
#include "devicemetrics/metric_type.hpp"
#include "devicemetrics/metrics_service.hpp"

namespace rw::devicemetrics {

class Service : public MetricsService {
 public:
  // `families` is where the gauges live and holds the train's identity labels.
  explicit Service(std::shared_ptr<DeviceFamilies> families);

  // The gauges, for the exposition to write.
  std::shared_ptr<const DeviceFamilies> Families() const noexcept { return families_; }

  // Each value goes to the family named "%s_%s" of `from` and the value's name, with every run of
  // characters other than ASCII letters and digits replaced by one "_".
  void RecordUnknownTypes(std::string_view from, const ValueMap& values,
                          std::chrono::system_clock::time_point fetchTime) override;

 private:
  using Family = DeviceFamilies::Family;
  using Batch = DeviceFamilies::Batch;

  Family* newMetric(Batch& batch, const std::string& name, const Value& value);
  void record(Batch& batch, const std::string& name, Family* family, const Value& value);
  // The series' value type is the family's kind, the one `record` dispatched on.
  void gauge(Batch& batch, const std::string& name, double mValue, std::string_view fieldValue, Family* pMetric);

  std::shared_ptr<DeviceFamilies> families_;
  // Serialises whole calls: lookup, creation and recording of a map (the families' own lock is
  // held across each call too, once instead of once per value). The families themselves are the
  // map of current metrics (each notes the kind of value it was made for).
  std::mutex lock_;
  std::string prefix_;  // the sanitized device part of the names of the current call
  std::string name_;    // reused for every value's name
};

// A recorder with families of its own, for the train with this identity.
std::shared_ptr<Service> NewService(std::string rollingStockNumber, std::string trainType, std::string subTrainType);

}  // namespace rw::devicemetrics
