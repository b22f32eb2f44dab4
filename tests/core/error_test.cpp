#include "core/error.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/context.hpp"
#include "core/wait_group.hpp"

namespace rw {
namespace {

inline constexpr Sentinel ErrA{"sentinel a"};
inline constexpr Sentinel ErrB{"sentinel b"};

TEST(Error, SentinelsSurviveWrapAndJoin) {
  Error wrapped = WrapPrefix(ErrA, "detail");
  EXPECT_EQ(wrapped.Text(), "sentinel a: detail");
  Error twice = Wrap(wrapped, "outer: " + wrapped.Text());
  EXPECT_TRUE(errors::Is(twice, ErrA));
  EXPECT_FALSE(errors::Is(twice, ErrB));

  Error joined = Join({Error("plain"), twice, Error(ErrB)});
  EXPECT_EQ(joined.Text(), "plain\nouter: sentinel a: detail\nsentinel b");
  EXPECT_TRUE(errors::Is(joined, ErrA));
  EXPECT_TRUE(errors::Is(joined, ErrB));
  // Identity, not text, decides.
  EXPECT_FALSE(errors::Is(Error("sentinel a"), ErrA));
}

TEST(Context, WaitEndsOnCancelOrTimer) {
  Context ctx;
  EXPECT_FALSE(ctx.WaitFor(std::chrono::milliseconds(10)));
  std::thread canceller([&] { ctx.Cancel(); });
  ctx.Wait();
  canceller.join();
  EXPECT_TRUE(ctx.Done());
  EXPECT_TRUE(ctx.WaitFor(std::chrono::hours(1)));
}

// A wait that cannot watch the context itself registers a callback on its token: it runs in the
// cancelling thread, once waiters see the context done, or at once for a context already done.
TEST(Context, TokenCallbacksRunOnCancel) {
  Context ctx;
  bool sawDone = false;
  {
    std::stop_callback onCancel(ctx.Token(), [&] { sawDone = ctx.Done(); });
    EXPECT_FALSE(ctx.Token().stop_requested());
    ctx.Cancel();
  }
  EXPECT_TRUE(sawDone);
  bool late = false;
  std::stop_callback after(ctx.Token(), [&] { late = true; });
  EXPECT_TRUE(late);
}

TEST(WaitGroup, WaitsForEveryDone) {
  WaitGroup wg;
  wg.Wait();  // zero: returns at once
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    wg.Add(1);
    threads.emplace_back([&] {
      finished++;
      wg.Done();
    });
  }
  wg.Wait();
  EXPECT_EQ(finished.load(), 4);
  for (auto& t : threads) t.join();
}

// The group owns what Go starts: Wait returns only after the activities, and a group that is
// never waited for joins them when it goes away, so nothing they use is destroyed under them.
TEST(WaitGroup, OwnsTheThreadsItStarts) {
  Context ctx;
  std::atomic<int> finished{0};
  {
    WaitGroup wg;
    for (int i = 0; i < 3; ++i) {
      wg.Go([&] {
        ctx.Wait();
        finished++;
      });
    }
    ctx.Cancel();
    wg.Wait();
    EXPECT_EQ(finished.load(), 3);
    wg.Go([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      finished++;
    });
  }
  EXPECT_EQ(finished.load(), 4);
}

}  // namespace
}  // namespace rw
