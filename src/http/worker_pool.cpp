#include "http/worker_pool.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace rw::http {
namespace {

constexpr auto kIdleLifetime = std::chrono::seconds(60);

// Invariant: the number of workers waiting for work equals free_ + queue_.size(), so every queued
// task has a waiting worker reserved for it.
class Pool {
 public:
  void Run(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      if (free_ > 0) {
        --free_;
        queue_.push_back(std::move(task));
        ready_.notify_one();
        return;
      }
    }
    try {
      std::thread([this, first = std::move(task)]() mutable { Work(std::move(first)); }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: the task waits for the next worker that becomes free.
      std::lock_guard lock(mutex_);
      backlog_.push_back(std::move(task));
    }
  }

 private:
  void Work(std::function<void()> task) {
    for (;;) {
      task();
      task = nullptr;
      std::unique_lock lock(mutex_);
      if (!backlog_.empty()) {
        task = std::move(backlog_.front());
        backlog_.pop_front();
        continue;
      }
      ++free_;
      while (queue_.empty()) {
        if (ready_.wait_for(lock, kIdleLifetime) == std::cv_status::timeout && queue_.empty()) {
          --free_;
          return;
        }
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::deque<std::function<void()>> backlog_;
  int free_ = 0;
};

}  // namespace

void RunOnWorker(std::function<void()> task) {
  // Never destroyed: detached workers may still use it while the process ends.
  static Pool* pool = new Pool();
  pool->Run(std::move(task));
}

}  // namespace rw::http
