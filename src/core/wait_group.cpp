#include "core/wait_group.hpp"

#include <cstdlib>

namespace rw {

void WaitGroup::Add(int n) {
  std::lock_guard lock(mutex_);
  count_ += n;
  if (count_ < 0) std::abort();  // more Done than Add: a programming error that would hang shut-down
  if (count_ == 0) zero_.notify_all();
}

void WaitGroup::Done() { Add(-1); }

void WaitGroup::Wait() const {
  std::unique_lock lock(mutex_);
  zero_.wait(lock, [this] { return count_ == 0; });
}

}  // namespace rw
