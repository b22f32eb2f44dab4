#include "metrics/registry.hpp"

#include <mutex>
#include <vector>

#include "metrics/process_collector.hpp"

namespace rw::metrics {
namespace {

// Never destroyed: scrapes on server threads may run while the process ends.
struct Collectables {
  std::mutex mutex;
  std::vector<std::shared_ptr<Collectable>> list;
};

Collectables& AllCollectables() {
  static auto* all = new Collectables();
  return *all;
}

// The process families are there from program start, before the entry runs.
[[maybe_unused]] const bool kProcessCollectorRegistered = [] {
  RegisterCollectable(std::make_shared<ProcessCollector>());
  return true;
}();

}  // namespace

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
  static auto* registry = new Registry();
  return *registry;
}

void RegisterCollectable(std::shared_ptr<Collectable> collectable) {
  if (!collectable) return;
  Collectables& all = AllCollectables();
  std::lock_guard lock(all.mutex);
  all.list.push_back(std::move(collectable));
}

std::vector<std::shared_ptr<Collectable>> RegisteredCollectables() {
  Collectables& all = AllCollectables();
  std::lock_guard lock(all.mutex);
  return all.list;
}

}  // namespace rw::metrics
