/*
 * Time comes from std::chrono::steady_clock and waiting is left to the context, so the one shared
 * instance carries no state.
 */
#include "async/tick_clock.hpp"

namespace rw::async {
namespace {

class Steady final : public TickClock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  bool WaitUntil(const Context& ctx, TimePoint deadline) const override { return ctx.WaitUntil(deadline); }
};

}  // namespace

const TickClock& SteadyTickClock() {
  static const Steady clock;
  return clock;
}

}  // namespace rw::async
