#pragma once
// What a device poller asks of each of its fetchers once per poll cycle.
#include "core/result.hpp"
#include "core/value.hpp"

namespace rw::fetch {

class Fetcher {
 public:
  virtual ~Fetcher() = default;
  // A new map of named values; on error, no map.
  virtual Result<ValueMap> FetchItems() = 0;
};

}  // namespace rw::fetch
