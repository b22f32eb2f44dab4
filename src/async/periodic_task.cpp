#include "async/periodic_task.hpp"

#include <fmt/format.h>

#include <exception>

#include "core/duration.hpp"
#include "logging/log.hpp"

namespace rw::async {
namespace {

Status Cycle(rw::async::Task& task, const Context& ctx) {
  try {
    return task.Run(ctx);
  } catch (const std::exception& e) {
    return Fail(Error(fmt::format("cycle ended by {}", e.what())));
  } catch (...) {
    return Fail(Error("cycle ended by an unknown exception"));
  }
}

}  // namespace

PeriodicTask::PeriodicTask(std::string name, std::shared_ptr<rw::async::Task> task, PeriodicTaskOptions options)
    : Name(std::move(name)),
      Task(std::move(task)),
      Interval(options.interval),
      PreSetupDone(std::move(options.preSetupDone)),
      Disabled(options.disabled),
      StartImmediately(options.startImmediately),
      clock_(*options.clock),
      throttle_(options.maxLogLines) {}

PeriodicTask::~PeriodicTask() {
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<PeriodicTask> NewPeriodicTask(std::string name, std::shared_ptr<Task> task,
                                              PeriodicTaskOptions options) {
  return std::make_unique<PeriodicTask>(std::move(name), std::move(task), std::move(options));
}

void PeriodicTask::Start(const Context& ctx, WaitGroup& wg) {
  if (PreSetupDone) PreSetupDone->wait();
  if (Disabled) {
    LOG_INFO("Attempted to start disabled periodic task {}", Name);
    return;
  }
  // A ticker needs a positive period; a task that cannot keep one is refused instead of spinning.
  if (Interval <= std::chrono::nanoseconds::zero()) {
    LOG_ERROR("periodic task {} not started: interval {} is not positive", Name, FormatDuration(Interval));
    return;
  }
  const auto start = clock_.Now();
  if (StartImmediately) runAndHandleError(ctx);
  wg.Add(1);
  try {
    thread_ = std::thread([this, &ctx, &wg, start] { Loop(ctx, wg, start); });
  } catch (const std::exception& e) {  // no thread to be had (address space, thread limit)
    wg.Done();
    LOG_ERROR("periodic task {} not started: {}", Name, e.what());
  }
}

// Ticks keep the phase of `start` (start + k * Interval). At most one tick is pending: after a run
// longer than Interval the next run follows at once and the other ticks that fell due are dropped.
void PeriodicTask::Loop(const Context& ctx, WaitGroup& wg, TickClock::TimePoint start) {
  LOG_DEBUG("{} periodic task started", Name);
  auto next = start + Interval;
  while (true) {
    // Of the ticks already due (during a long run), only the latest stays pending.
    const auto now = clock_.Now();
    if (next <= now) next += ((now - next) / Interval) * Interval;
    if (clock_.WaitUntil(ctx, next)) break;
    next += Interval;
    runAndHandleError(ctx);
  }
  Task->Stop();
  LOG_DEBUG("{} periodic task stopped", Name);
  wg.Done();
}

// A cycle that throws (out of memory in the middle of a walk) is one failed cycle like any other:
// the thread, and with it the process, goes on to the next.
void PeriodicTask::runAndHandleError(const Context& ctx) {
  try {
    Status outcome = Cycle(*Task, ctx);
    // A cycle cut short by the shut-down neither failed nor succeeded.
    if (!outcome && ctx.Done() && errors::Is(outcome.error(), ErrCancelled)) return;
    if (throttle_.Report(outcome)) LOG_WARN_ERR(outcome.error(), "Failed to complete periodic task {}", Name);
  } catch (...) {  // not even the failure could be recorded; the next cycle tries afresh
  }
}

}  // namespace rw::async
