#pragma once
// The registry of families and the process-wide default one.
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "metrics/family.hpp"
#include "metrics/metric_family.hpp"

namespace rw::metrics {

class Registry {
 public:
  // The family of this kind named `name`, made on the first call; a later call with the same name
  // and kind gives the same family. std::invalid_argument when a family of another kind has the
  // name. Names are the caller's and must be valid metric names.
  template <typename Metric>
  Family<Metric>& Register(std::string_view name, std::string_view help = {}) {
    std::lock_guard lock(mutex_);
    if (const auto it = byName_.find(name); it != byName_.end()) {
      if (it->second->Type() != Metric::kType) {
        throw std::invalid_argument("metric family " + std::string(name) + " is registered as another kind");
      }
      return static_cast<Family<Metric>&>(*it->second);
    }
    auto& family = families_.emplace_back(std::make_unique<Family<Metric>>(std::string(name), std::string(help)));
    byName_.emplace(family->Name(), family.get());
    return static_cast<Family<Metric>&>(*family);
  }

  // The families that have a series: counters, then gauges, then histograms, each kind in
  // registration order.
  std::vector<MetricFamily> Collect() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<FamilyBase>> families_;  // in registration order
  std::unordered_map<std::string_view, FamilyBase*> byName_;
};

// The standard families, the build info and the scrape counts of "/metrics".
Registry& DefaultRegistry();

}  // namespace rw::metrics
