/*
 * Gathers the registered families' series under the registry's lock, in one pass for each kind,
 * and holds the process-wide registry.
 */
#include "metrics/registry.hpp"

#include <mutex>
#include <vector>

namespace rw::metrics {

std::vector<MetricFamily> Registry::Collect() const {
  std::vector<MetricFamily> out;
  std::lock_guard lock(mutex_);
  for (const MetricType type : {MetricType::Counter, MetricType::Gauge, MetricType::Histogram}) {
    for (const auto& family : families_) {
      if (family->Type() == type) family->Collect(out);
    }
  }
  return out;
}

Registry& DefaultRegistry() {
  // Never deleted, so the reference stays valid even while other static objects are destroyed at
  // exit.
  static auto* registry = new Registry();
  return *registry;
}

}  // namespace rw::metrics
