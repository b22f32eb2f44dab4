#pragma once
// Runs one activity again and again at a fixed interval in a background thread of its own until
// the context ends, logging repeated identical failures only now and then.
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "async/tick_clock.hpp"
#include "core/context.hpp"
#include "core/failure_throttle.hpp"
#include "core/result.hpp"
#include "core/wait_group.hpp"

namespace rw::async {

using rw::DefaultMaxLogLines;

class Task {
 public:
  virtual ~Task() = default;
  // One cycle; an error when it failed.
  virtual Status Run(const Context& ctx) = 0;
  // Called once, after the last Run has returned.
  virtual void Stop() = 0;
};

// Resolves once set-up has finished; a PeriodicTask given one waits for it before it starts.
using PreSetupSignal = std::shared_future<void>;

// How a PeriodicTask runs. Written with designated initialisers, so that a call names what it sets.
struct PeriodicTaskOptions {
  std::chrono::nanoseconds interval{0};
  std::optional<PreSetupSignal> preSetupDone = std::nullopt;  // waited for before anything runs
  bool disabled = false;                                      // Start only logs that the task is disabled
  bool startImmediately = false;                              // one run in Start itself, before the first tick
  int maxLogLines = DefaultMaxLogLines;                       // see rw::FailureThrottle
  const TickClock* clock = &SteadyTickClock();                // must outlive the task
};

class PeriodicTask {
 public:
  PeriodicTask(std::string name, std::shared_ptr<rw::async::Task> task, PeriodicTaskOptions options);
  // Waits for the background thread; the context must be done by then.
  ~PeriodicTask();
  PeriodicTask(const PeriodicTask&) = delete;
  PeriodicTask& operator=(const PeriodicTask&) = delete;

  // Once per task: waits for the pre-setup signal, runs once at once when asked to, adds 1 to the
  // wait group and starts the background thread. A non-positive interval starts nothing.
  void Start(const Context& ctx, WaitGroup& wg);

  const std::string Name;
  const std::shared_ptr<rw::async::Task> Task;
  const std::chrono::nanoseconds Interval;
  const std::optional<PreSetupSignal> PreSetupDone;
  const bool Disabled;
  const bool StartImmediately;

 private:
  void Loop(const Context& ctx, WaitGroup& wg, TickClock::TimePoint start);
  void runAndHandleError(const Context& ctx);

  const TickClock& clock_;
  FailureThrottle throttle_;
  std::thread thread_;
};

std::unique_ptr<PeriodicTask> NewPeriodicTask(std::string name, std::shared_ptr<Task> task,
                                              PeriodicTaskOptions options);

}  // namespace rw::async
