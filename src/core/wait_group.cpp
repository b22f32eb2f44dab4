#include "core/wait_group.hpp"

#include <cstdlib>

namespace rw {

WaitGroup::~WaitGroup() {
  for (std::thread& t : threads_) t.join();
}

void WaitGroup::Add(int n) {
  std::lock_guard lock(mutex_);
  count_ += n;
  if (count_ < 0) std::abort();  // more Done than Add: a programming error that would hang shut-down
  if (count_ == 0) zero_.notify_all();
}

void WaitGroup::Done() { Add(-1); }

void WaitGroup::Go(std::function<void()> activity) {
  // Counted and owned in one step: the thread's Done waits for this lock, so Wait cannot see the
  // count at zero before the thread is in the list it joins.
  std::lock_guard lock(mutex_);
  threads_.emplace_back([this, activity = std::move(activity)] {
    activity();
    Done();
  });
  ++count_;
}

void WaitGroup::Wait() {
  std::vector<std::thread> finished;
  {
    std::unique_lock lock(mutex_);
    zero_.wait(lock, [this] { return count_ == 0; });
    finished.swap(threads_);
  }
  // Each has counted itself done as its last step, so these joins return at once.
  for (std::thread& t : finished) t.join();
}

}  // namespace rw
