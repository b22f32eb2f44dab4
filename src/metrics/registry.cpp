#include "metrics/registry.hpp"

#include <mutex>
#include <vector>

#include "metrics/exposition.hpp"
#include "metrics/process_collector.hpp"

namespace rw::metrics {
namespace {

// Never destroyed: scrapes on server threads may run while the process ends.
struct Collectables {
  std::mutex mutex;
  std::vector<std::shared_ptr<prometheus::Collectable>> list;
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

prometheus::Registry& DefaultRegistry() {
  static auto* registry = new prometheus::Registry();
  return *registry;
}

void RegisterCollectable(std::shared_ptr<prometheus::Collectable> collectable) {
  if (!collectable) return;
  Collectables& all = AllCollectables();
  std::lock_guard lock(all.mutex);
  all.list.push_back(std::move(collectable));
}

Gatherer DefaultGatherer() {
  return [](std::string& out) {
    std::vector<std::shared_ptr<prometheus::Collectable>> collectables;
    {
      Collectables& all = AllCollectables();
      std::lock_guard lock(all.mutex);
      collectables = all.list;
    }
    return GatherText(DefaultRegistry(), collectables, out);
  };
}

}  // namespace rw::metrics
