#pragma once
// Where a PeriodicTask reads the time and waits for its next tick. The service uses the steady
// clock; a test hands in a clock it moves itself, so the tick rules are checked without depending
// on how fast the machine happens to be.
#include <chrono>

#include "core/context.hpp"

namespace rw::async {

class TickClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~TickClock() = default;
  virtual TimePoint Now() const = 0;
  // Blocks until the context is done or `deadline` has come; true when the context is done.
  virtual bool WaitUntil(const Context& ctx, TimePoint deadline) const = 0;
};

// The steady clock, waiting on the context itself. Lives as long as the process.
const TickClock& SteadyTickClock();

}  // namespace rw::async
