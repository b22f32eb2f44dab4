#include "chainmonitoring/store.hpp"

#include <algorithm>

namespace rw::chainmonitoring {

void Store::Reset() {
  std::lock_guard metricsGuard(*metricsLock);  // the documented order: metrics, then stats
  std::lock_guard statsGuard(*statsLock);
  metrics = Records();
  stats = Records();
}

std::unique_ptr<Store> NewStore() {
  auto store = std::make_unique<Store>();
  store->metricsLock = std::make_shared<std::mutex>();
  store->statsLock = std::make_shared<std::mutex>();
  store->Reset();
  return store;
}

namespace {
// Made before the entry runs, as the module's start-up; never destroyed.
Store* const storeInstance = NewStore().release();
}  // namespace

Store& StoreInstance() { return *storeInstance; }

bool IsDisallowedCharacter(char c) noexcept {
  const bool allowed =
      (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
  return !allowed;  // white space is never among the allowed characters
}

bool HasDisallowedCharacter(std::string_view name) noexcept {
  return std::any_of(name.begin(), name.end(), IsDisallowedCharacter);
}

}  // namespace rw::chainmonitoring
