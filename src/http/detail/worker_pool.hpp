#pragma once
#ifndef RW_INSIDE_HTTP  // defined for rw_http and its tests alone (cmake/modules.cmake)
#error "http/detail/ is private to src/http: include the module's public headers instead"
#endif
// The threads that run one server's request handlers. The first thread starts with the pool and is
// kept for its whole life: a reserve, so that the server can answer when no further thread can be
// had (the address space or the thread limit exhausted). More threads start as work arrives, up to
// a fixed number, and then stay until the pool ends; a task that finds every thread busy waits in
// the queue. The queue holds at most one task per open connection, so it is bounded by the
// server's connection limit.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/failure_throttle.hpp"

namespace rw::http {

class WorkerPool {
 public:
  // `name` names the server in the pool's log lines.
  WorkerPool(std::size_t maxThreads, std::string name);
  // Joins every thread after its current task; tasks still queued are dropped.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task` for a thread. False, with the task dropped, only when the pool has no thread at
  // all and none can be started; a thread that cannot be started is logged (throttled) either way.
  bool Run(std::function<void()> task);

  // The pool is ending: a task waiting for something should give up.
  bool Stopping();

 private:
  // Under mutex_: true when a thread was started.
  bool StartThread();
  void Work();

  const std::size_t maxThreads_;
  const std::string name_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  FailureThrottle startFailures_{DefaultMaxLogLines};
};

}  // namespace rw::http
