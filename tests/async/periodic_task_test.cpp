#include "async/periodic_task.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <new>
#include <thread>

#include "manual_clock.hpp"
#include "support/log_capture.hpp"

namespace rw::async {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;

// Counts its runs and stops and notes, by the task's clock, when each run started and ended.
class RecordingTask : public Task {
 public:
  explicit RecordingTask(const TickClock& clock = SteadyTickClock()) : clock_(clock) {}

  std::function<Status(int)> onRun = [](int) { return Status{}; };
  std::atomic<int> runs{0};
  std::atomic<int> stops{0};
  std::mutex mutex;
  std::vector<TickClock::TimePoint> starts, ends;

  Status Run(const Context&) override {
    {
      std::lock_guard lock(mutex);
      starts.push_back(clock_.Now());
    }
    Status outcome = onRun(runs.load());
    {
      std::lock_guard lock(mutex);
      ends.push_back(clock_.Now());
    }
    ++runs;
    return outcome;
  }
  void Stop() override { ++stops; }

 private:
  const TickClock& clock_;
};

TEST(PeriodicTask, DisabledTaskNeverRunsAndLeavesTheWaitGroupAlone) {
  auto task = std::make_shared<RecordingTask>();
  Context ctx;
  WaitGroup wg;
  testing::LogCapture log;
  {
    PeriodicTask periodic("task-x", task, {.interval = 1ms, .disabled = true, .startImmediately = true});
    periodic.Start(ctx, wg);
    wg.Wait();  // returns at once: nothing was added
  }
  EXPECT_EQ(task->runs, 0);
  EXPECT_EQ(task->stops, 0);
  EXPECT_EQ(log.Count("Attempted to start disabled periodic task task-x"), 1u) << log.Text();
}

// The set-up signal is a deferred future: the thread that waits on it runs its function, so the
// test sees Start arrive at the wait, and what it has done by then, instead of guessing from a pause.
TEST(PeriodicTask, StartWaitsForPreSetupAndRunsImmediatelyWhenAsked) {
  auto task = std::make_shared<RecordingTask>();
  Context ctx;
  WaitGroup wg;
  std::promise<void> waiting, release;
  std::atomic<bool> started{false};
  PreSetupSignal setup = std::async(std::launch::deferred, [&] {
                           waiting.set_value();
                           release.get_future().wait();
                         }).share();
  PeriodicTask periodic("t", task, {.interval = 1h, .preSetupDone = setup, .startImmediately = true, .maxLogLines = 3});
  std::thread starter([&] {
    periodic.Start(ctx, wg);
    started = true;
  });
  const bool waited = waiting.get_future().wait_for(30s) == std::future_status::ready;
  EXPECT_TRUE(waited) << "Start waits for the set-up signal";
  EXPECT_FALSE(started);
  EXPECT_EQ(task->runs, 0) << "the wait comes before the immediate run";
  release.set_value();
  starter.join();
  EXPECT_EQ(task->runs, 1) << "the immediate run has ended when Start returns";
  ctx.Cancel();
  wg.Wait();
  EXPECT_EQ(task->runs, 1);
  EXPECT_EQ(task->stops, 1);
}

TEST(PeriodicTask, NonPositiveIntervalStartsNothing) {
  auto task = std::make_shared<RecordingTask>();
  Context ctx;
  WaitGroup wg;
  testing::LogCapture log;
  PeriodicTask periodic("t", task, {.interval = -1s, .maxLogLines = 3});
  periodic.Start(ctx, wg);
  wg.Wait();
  EXPECT_EQ(task->runs, 0);
  EXPECT_EQ(log.Count("not positive"), 1u) << log.Text();
}

TEST(PeriodicTask, RunsEveryIntervalUntilTheContextEndsThenStopsOnce) {
  ManualClock clock;
  auto task = std::make_shared<RecordingTask>(clock);
  task->onRun = [](int) { return Status(Fail(Error("device unreachable"))); };
  Context ctx;
  WaitGroup wg;
  testing::LogCapture log;
  PeriodicTask periodic("task-switches-127.0.0.1", task, {.interval = 20ms, .maxLogLines = 2, .clock = &clock});
  const auto start = clock.Now();
  periodic.Start(ctx, wg);
  EXPECT_EQ(task->runs, 0) << "the first run comes one interval after Start";
  for (int tick = 1; tick <= 7; ++tick) {
    const auto next = clock.NextWait();
    ASSERT_TRUE(next);
    EXPECT_EQ(*next - start, tick * 20ms);
    clock.AdvanceTo(*next);
  }
  ASSERT_TRUE(clock.NextWait()) << "the seventh run has ended";
  ctx.Cancel();
  wg.Wait();
  EXPECT_EQ(task->runs, 7);
  EXPECT_EQ(task->stops, 1);
  EXPECT_EQ(task->starts[0] - start, 20ms);
  EXPECT_EQ(log.Count("Failed to complete periodic task task-switches-127.0.0.1"), 3u) << log.Text();
  EXPECT_EQ(log.Count("device unreachable"), 3u);
}

// Out of memory in the middle of a cycle: that cycle failed, logged and throttled like a returned
// error, and the task goes on.
TEST(PeriodicTask, ACycleThatThrowsIsAFailedCycle) {
  ManualClock clock;
  auto task = std::make_shared<RecordingTask>(clock);
  std::atomic<int> cycles{0};  // RecordingTask counts only the runs that return
  task->onRun = [&](int) -> Status {
    const int cycle = cycles++;
    if (cycle < 3) throw std::bad_alloc();
    if (cycle == 3) throw 42;
    return Status{};
  };
  Context ctx;
  WaitGroup wg;
  testing::LogCapture log;
  PeriodicTask periodic("task-walk", task,
                        {.interval = 5ms, .startImmediately = true, .maxLogLines = 1, .clock = &clock});
  periodic.Start(ctx, wg);
  for (int tick = 1; tick <= 5; ++tick) {
    const auto next = clock.NextWait();
    ASSERT_TRUE(next);
    clock.AdvanceTo(*next);
  }
  ASSERT_TRUE(clock.NextWait()) << "the sixth cycle has ended";
  ctx.Cancel();
  wg.Wait();
  EXPECT_EQ(cycles, 6);
  EXPECT_EQ(task->runs, 2) << "the cycles after the exceptions run and succeed";
  EXPECT_EQ(task->stops, 1);
  EXPECT_EQ(log.Count("Failed to complete periodic task task-walk"), 3u) << log.Text();
  EXPECT_EQ(log.Count("cycle ended by std::bad_alloc"), 2u) << log.Text();  // 1st and 3rd of three alike
  EXPECT_EQ(log.Count("cycle ended by an unknown exception"), 1u) << log.Text();
}

TEST(PeriodicTask, ALongRunIsFollowedAtOnceAndMissedTicksAreDropped) {
  ManualClock clock;
  auto task = std::make_shared<RecordingTask>(clock);
  constexpr auto kInterval = 60ms;
  task->onRun = [&](int run) {
    if (run == 0) clock.Advance(kInterval * 5 / 2);  // the first run lasts two and a half intervals
    return Status{};
  };
  Context ctx;
  WaitGroup wg;
  PeriodicTask periodic("t", task, {.interval = kInterval, .maxLogLines = 3, .clock = &clock});
  const auto start = clock.Now();
  periodic.Start(ctx, wg);
  auto next = clock.NextWait();
  ASSERT_TRUE(next);
  clock.AdvanceTo(*next);  // run 0 from 60 ms to 210 ms; the ticks at 120 and 180 ms fall due during it
  next = clock.NextWait();
  ASSERT_TRUE(next);
  EXPECT_EQ(*next - start, 4 * kInterval) << "the ticks in between are not made up; the phase is kept";
  clock.AdvanceTo(*next);
  ASSERT_TRUE(clock.NextWait());
  ctx.Cancel();
  wg.Wait();
  std::lock_guard lock(task->mutex);
  ASSERT_EQ(task->starts.size(), 3u);
  EXPECT_EQ(task->starts[0] - start, kInterval);
  EXPECT_EQ(task->starts[1], task->ends[0]) << "the pending tick runs at once";
  EXPECT_EQ(task->starts[2] - start, 4 * kInterval);
}

TEST(PeriodicTask, ContextAlreadyDoneStillStartsAndStops) {
  auto task = std::make_shared<RecordingTask>();
  Context ctx;
  ctx.Cancel();
  WaitGroup wg;
  PeriodicTask periodic("t", task, {.interval = 1h, .startImmediately = true, .maxLogLines = 3});
  periodic.Start(ctx, wg);
  wg.Wait();
  EXPECT_EQ(task->runs, 1);
  EXPECT_EQ(task->stops, 1);
}

// A cycle that the shut-down cut short (its request ended when the context did) is no failure to
// log; the same error while the context runs is one.
TEST(PeriodicTask, ACycleCancelledByTheShutDownIsNotLogged) {
  for (bool shuttingDown : {true, false}) {
    auto task = std::make_shared<RecordingTask>();
    task->onRun = [](int) { return Status(Fail(Wrap(ErrCancelled, "request cancelled"))); };
    Context ctx;
    if (shuttingDown) ctx.Cancel();
    WaitGroup wg;
    testing::LogCapture log;
    {
      PeriodicTask periodic("t", task, {.interval = 1h, .startImmediately = true, .maxLogLines = 3});
      periodic.Start(ctx, wg);
      ctx.Cancel();
      wg.Wait();
    }
    EXPECT_EQ(task->runs, 1);
    EXPECT_EQ(log.Count("Failed to complete periodic task t"), shuttingDown ? 0u : 1u) << log.Text();
  }
}

}  // namespace
}  // namespace rw::async
