#pragma once
// The process's cancellation context: cancelled once, after a termination signal; threads wait
// for "done or timer" on it.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace rw {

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

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool done_ = false;
};

}  // namespace rw
