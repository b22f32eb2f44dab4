#include "async/periodic_task.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <new>

#include "support/log_capture.hpp"

namespace rw::async {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class RecordingTask : public Task {
 public:
  std::function<Status(int)> onRun = [](int) { return Status{}; };
  std::atomic<int> runs{0};
  std::atomic<int> stops{0};
  std::mutex mutex;
  std::vector<Clock::time_point> starts, ends;

  Status Run(const Context&) override {
    {
      std::lock_guard lock(mutex);
      starts.push_back(Clock::now());
    }
    Status outcome = onRun(runs.load());
    {
      std::lock_guard lock(mutex);
      ends.push_back(Clock::now());
    }
    ++runs;
    return outcome;
  }
  void Stop() override { ++stops; }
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

TEST(PeriodicTask, StartWaitsForPreSetupAndRunsImmediatelyWhenAsked) {
  auto task = std::make_shared<RecordingTask>();
  Context ctx;
  WaitGroup wg;
  std::promise<void> setup;
  PeriodicTask periodic(
      "t", task,
      {.interval = 1h, .preSetupDone = setup.get_future().share(), .startImmediately = true, .maxLogLines = 3});
  std::atomic<bool> started{false};
  std::thread starter([&] {
    periodic.Start(ctx, wg);
    started = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(started) << "Start waits for the set-up signal";
  setup.set_value();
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
  auto task = std::make_shared<RecordingTask>();
  task->onRun = [](int) { return Status(Fail(Error("device unreachable"))); };
  Context ctx;
  WaitGroup wg;
  testing::LogCapture log;
  PeriodicTask periodic("task-switches-127.0.0.1", task, {.interval = 20ms, .maxLogLines = 2});
  const auto start = Clock::now();
  periodic.Start(ctx, wg);
  EXPECT_EQ(task->runs, 0) << "the first run comes one interval after Start";
  for (int i = 0; i < 500 && task->runs < 7; ++i) std::this_thread::sleep_for(5ms);
  ctx.Cancel();
  wg.Wait();
  ASSERT_GE(task->runs, 7);
  EXPECT_EQ(task->stops, 1);
  EXPECT_GE(task->starts[0] - start, 20ms);
  EXPECT_EQ(log.Count("Failed to complete periodic task task-switches-127.0.0.1"), (task->runs + 2) / 3) << log.Text();
  EXPECT_EQ(log.Count("device unreachable"), (task->runs + 2) / 3);
}

// Out of memory in the middle of a cycle: that cycle failed, logged and throttled like a returned
// error, and the task goes on.
TEST(PeriodicTask, ACycleThatThrowsIsAFailedCycle) {
  auto task = std::make_shared<RecordingTask>();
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
  PeriodicTask periodic("task-walk", task, {.interval = 5ms, .startImmediately = true, .maxLogLines = 1});
  periodic.Start(ctx, wg);
  for (int i = 0; i < 400 && task->runs < 2; ++i) std::this_thread::sleep_for(5ms);
  ctx.Cancel();
  wg.Wait();
  EXPECT_GE(task->runs, 2) << "the cycles after the exceptions run and succeed";
  EXPECT_EQ(task->stops, 1);
  EXPECT_EQ(log.Count("Failed to complete periodic task task-walk"), 3u) << log.Text();
  EXPECT_EQ(log.Count("cycle ended by std::bad_alloc"), 2u) << log.Text();  // 1st and 3rd of three alike
  EXPECT_EQ(log.Count("cycle ended by an unknown exception"), 1u) << log.Text();
}

TEST(PeriodicTask, ALongRunIsFollowedAtOnceAndMissedTicksAreDropped) {
  auto task = std::make_shared<RecordingTask>();
  constexpr auto kInterval = 60ms;
  task->onRun = [&](int run) {
    if (run == 0) std::this_thread::sleep_for(kInterval * 5 / 2);
    return Status{};
  };
  Context ctx;
  WaitGroup wg;
  PeriodicTask periodic("t", task, {.interval = kInterval, .maxLogLines = 3});
  periodic.Start(ctx, wg);
  for (int i = 0; i < 400 && task->runs < 3; ++i) std::this_thread::sleep_for(5ms);
  ctx.Cancel();
  wg.Wait();
  std::lock_guard lock(task->mutex);
  ASSERT_GE(task->starts.size(), 3u);
  EXPECT_LT(task->starts[1] - task->ends[0], kInterval / 3) << "the pending tick runs at once";
  EXPECT_GT(task->starts[2] - task->starts[1], kInterval / 6) << "the ticks in between are not made up";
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

}  // namespace
}  // namespace rw::async
