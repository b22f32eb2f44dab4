#include "http/detail/worker_pool.hpp"

#include <exception>

#include "logging/log.hpp"

namespace rw::http {

WorkerPool::WorkerPool(std::size_t maxThreads, std::string name)
    : maxThreads_(maxThreads == 0 ? 1 : maxThreads), name_(std::move(name)) {
  std::lock_guard lock(mutex_);
  StartThread();  // the reserve; should even it fail, every Run tries again
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  ready_.notify_all();
  for (std::thread& t : threads_) t.join();
}

bool WorkerPool::Run(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  if (idle_ >= queue_.size() || threads_.size() >= maxThreads_ || StartThread()) {
    ready_.notify_one();
    return true;
  }
  // No thread to be had just now: a running thread takes the task once it is free.
  if (!threads_.empty()) {
    ready_.notify_one();
    return true;
  }
  queue_.pop_back();
  return false;
}

bool WorkerPool::Stopping() {
  std::lock_guard lock(mutex_);
  return stopping_;
}

bool WorkerPool::StartThread() {
  try {
    threads_.emplace_back([this] { Work(); });
    startFailures_.Report({});
    return true;
  } catch (const std::exception& e) {
    try {
      if (startFailures_.Report(Fail(Error(e.what())))) {
        LOG_ERROR("http: cannot start a handler thread for {}: {}", name_, e.what());
      }
    } catch (...) {  // out of memory for the line as well
    }
    return false;
  }
}

void WorkerPool::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {  // the tasks catch their own failures; this thread outlives any that slips through
    }
    task = nullptr;  // whatever it holds is let go outside the lock
    lock.lock();
  }
}

}  // namespace rw::http
