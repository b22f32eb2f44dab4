#pragma once
// How the pollers hand their fetched values to the recorder.
#include <chrono>
#include <string_view>

#include "core/value.hpp"

namespace rw::devicemetrics {

class MetricsService {
 public:
  virtual ~MetricsService() = default;
  // `from` names the device ("switches_sw1", "CCU_main"). Called by every poller at once.
  virtual void RecordUnknownTypes(std::string_view from, const ValueMap& values,
                                  std::chrono::system_clock::time_point fetchTime) = 0;
};

}  // namespace rw::devicemetrics
