#pragma once
// A TickClock that moves only when the test moves it. A periodic task's thread waits on it as on
// the steady clock; the test learns which deadline the thread waits for and moves the time there,
// so every tick happens at a time the test chose, however busy the machine is.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "async/tick_clock.hpp"

namespace rw::testing {

class ManualClock : public async::TickClock {
 public:
  TimePoint Now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  bool WaitUntil(const Context& ctx, TimePoint deadline) const override {
    std::unique_lock lock(mutex_);
    if (now_ < deadline && !ctx.Done()) {
      waiting_ = deadline;
      changed_.notify_all();
      // Cancelling the context notifies no one here, so its state is looked at every millisecond;
      // the tick times themselves never depend on it.
      while (now_ < deadline && !ctx.Done()) changed_.wait_for(lock, std::chrono::milliseconds(1));
      waiting_.reset();
      changed_.notify_all();
    }
    return ctx.Done();
  }

  // Moves the time by `step`, at once for anyone who asks.
  void Advance(std::chrono::nanoseconds step) {
    std::lock_guard lock(mutex_);
    now_ += step;
    changed_.notify_all();
  }

  // Moves the time to `when` and returns once no thread waits for a deadline that has come.
  void AdvanceTo(TimePoint when) {
    std::unique_lock lock(mutex_);
    if (when > now_) now_ = when;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !waiting_ || *waiting_ > now_; });
  }

  // The deadline a thread waits for, once one waits; nothing when none does within a generous
  // time (then the test fails instead of hanging).
  std::optional<TimePoint> NextWait() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(30), [this] { return waiting_.has_value(); })) {
      ADD_FAILURE() << "no thread waits on the clock";
      return std::nullopt;
    }
    return waiting_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  TimePoint now_{std::chrono::hours(1)};
  mutable std::optional<TimePoint> waiting_;
};

}  // namespace rw::testing
