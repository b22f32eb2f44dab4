#include "http/worker_pool.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace rw::http {
namespace {

constexpr auto kIdleLifetime = std::chrono::seconds(60);

// Invariant: the number of workers waiting for work equals free_ + queue_.size(), so every queued
// task has a waiting worker reserved for it.
struct Job {
  std::function<void()> task;
  std::function<void()> handOver;
};

class Pool {
 public:
  void Run(Job task) {
    {
      std::lock_guard lock(mutex_);
      if (free_ > 0) {
        --free_;
        queue_.push_back(std::move(task));
        ready_.notify_one();
        return;
      }
    }
    auto first = std::make_shared<Job>(std::move(task));
    try {
      std::thread([this, first] { Work(std::move(*first)); }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: the task waits for the next worker that becomes free.
      std::lock_guard lock(mutex_);
      backlog_.push_back(std::move(*first));
    }
  }

 private:
  void Work(Job job) {
    for (;;) {
      job.task();
      std::unique_lock lock(mutex_);
      // Counted free before the hand-over: a task given to this worker meanwhile waits only for
      // the hand-over to end.
      const bool counted = backlog_.empty();
      if (counted) ++free_;
      lock.unlock();
      if (job.handOver) job.handOver();
      job = Job{};
      lock.lock();
      if (!counted) {
        if (!backlog_.empty()) {
          job = std::move(backlog_.front());
          backlog_.pop_front();
          continue;
        }
        ++free_;
      }
      while (queue_.empty()) {
        if (ready_.wait_for(lock, kIdleLifetime) == std::cv_status::timeout && queue_.empty()) {
          --free_;
          return;
        }
      }
      job = std::move(queue_.front());
      queue_.pop_front();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> queue_;
  std::deque<Job> backlog_;
  int free_ = 0;
};

}  // namespace

void RunOnWorker(std::function<void()> task, std::function<void()> handOver) {
  // Never destroyed: detached workers may still use it while the process ends.
  static Pool* pool = new Pool();
  pool->Run(Job{std::move(task), std::move(handOver)});
}

}  // namespace rw::http
