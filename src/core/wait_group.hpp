#pragma once
// Counts the background activities still running; the entry waits for zero at shut-down.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace rw {

class WaitGroup {
 public:
  WaitGroup() = default;
  // Joins the threads started with Go that Wait has not joined yet.
  ~WaitGroup();
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;

  void Add(int n = 1);
  void Done();
  // Runs `activity` on a thread of its own, counted from now until it returns. The group owns the
  // thread: Wait (or at the latest the destructor) joins it, so whatever the activity uses only
  // has to outlive the group.
  void Go(std::function<void()> activity);
  // Blocks until the counter is zero, then joins the threads started with Go.
  void Wait();

 private:
  std::mutex mutex_;
  std::condition_variable zero_;
  int count_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace rw
