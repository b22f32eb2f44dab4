#pragma once
// The threads that run one server's request handlers. Threads start as work arrives, up to a fixed
// number, and then stay until the pool ends; a task that finds every thread busy waits in the
// queue. The queue holds at most one task per open connection, so it is bounded by the server's
// connection limit.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace rw::http {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t maxThreads);
  // Joins every thread after its current task; tasks still queued are dropped.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Run(std::function<void()> task);

 private:
  void Work();

  const std::size_t maxThreads_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace rw::http
