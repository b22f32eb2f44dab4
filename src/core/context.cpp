/*
 * Lets threads wait for a one-time cancellation, by condition variable or stop token.
 */
#include "core/context.hpp"

namespace rw {

void Context::Cancel() {
  {
    // Setting the flag under the lock keeps a waiter from missing the wake-up between its check
    // and its sleep.
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  changed_.notify_all();
  stop_.request_stop();  // runs the callbacks; later calls do nothing
}

bool Context::Done() const {
  std::lock_guard lock(mutex_);
  return done_;
}

void Context::Wait() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return done_; });
}

bool Context::WaitUntil(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [this] { return done_; });
}

}  // namespace rw
