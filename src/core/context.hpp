#pragma once
// The process's cancellation context: cancelled once, after a termination signal; threads wait
// for "done or timer" on it, and a wait that cannot watch it that way (a blocking receive on a
// socket) is ended by a callback registered on its token.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "core/error.hpp"

namespace rw {

// Recognised in the error of an operation that ended because the context was cancelled: the
// shut-down, not a failure of the operation.
inline constexpr Sentinel ErrCancelled{"cancelled"};

class Context {
 public:
  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Marks the context done and wakes every waiter. Later calls do nothing.
  void Cancel();
  bool Done() const;
  // Blocks until the context is done.
  void Wait() const;
  // Blocks until the context is done or `deadline` has passed; true when the context is done.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) const;
  bool WaitFor(std::chrono::nanoseconds timeout) const { return WaitUntil(std::chrono::steady_clock::now() + timeout); }
  // Stopped by Cancel, after the waiters are woken: a std::stop_callback on it runs in the thread
  // that cancels (or at once, in its own thread, when it comes later).
  std::stop_token Token() const noexcept { return stop_.get_token(); }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool done_ = false;
  std::stop_source stop_;
};

}  // namespace rw
