#pragma once
// A MetricsService that keeps every map it was handed, in order.
#include <mutex>
#include <string>
#include <vector>

#include "devicemetrics/metrics_service.hpp"

namespace rw::train::testing {

class RecordingMetrics : public devicemetrics::MetricsService {
 public:
  struct Call {
    std::string from;
    ValueMap values;
  };

  void RecordUnknownTypes(std::string_view from, const ValueMap& values,
                          std::chrono::system_clock::time_point) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(Call{std::string(from), values});
  }

  std::vector<Call> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace rw::train::testing
