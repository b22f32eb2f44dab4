// The handler threads' bound. Threads start inside Run, so the threads counted right after a Run are
// what it did, and the bound is seen without waiting to see whether a task runs.
#include "http/detail/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/eventually.hpp"
#include "support/threads.hpp"

namespace rw::http {
namespace {

using rw::testing::Eventually;
using rw::testing::ThreadCount;

TEST(WorkerPool, ATaskBeyondTheThreadsWaitsForTheFirstThatComesFree) {
  std::promise<void> release[2];
  std::shared_future<void> released[2] = {release[0].get_future().share(), release[1].get_future().share()};
  std::thread::id holders[2];
  std::atomic<int> holding{0};
  std::promise<std::thread::id> third;
  WorkerPool pool(2, ":test");  // last: its threads, which use all of the above, end first
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(pool.Run([&, i] {
      holders[i] = std::this_thread::get_id();
      ++holding;
      released[i].wait();
    }));
  }
  ASSERT_TRUE(Eventually([&] { return holding == 2; }));
  const std::size_t threads = ThreadCount();

  ASSERT_TRUE(pool.Run([&] { third.set_value(std::this_thread::get_id()); }));
  EXPECT_EQ(ThreadCount(), threads) << "no thread beyond the two: the task waits";

  release[0].set_value();
  auto ran = third.get_future();
  ASSERT_EQ(ran.wait_for(rw::testing::kPatience), std::future_status::ready);
  EXPECT_EQ(ran.get(), holders[0]) << "the thread that came free took it";
  release[1].set_value();
}

}  // namespace
}  // namespace rw::http
