#pragma once
// Counts the background activities still running; the entry waits for zero at shut-down.
#include <condition_variable>
#include <mutex>

namespace rw {

class WaitGroup {
 public:
  WaitGroup() = default;
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;

  void Add(int n = 1);
  void Done();
  // Blocks until the counter is zero.
  void Wait() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable zero_;
  int count_ = 0;
};

}  // namespace rw
