// Termination signals in a child process of their own (a death test): before the hand-over to
// the signal queue they end the process by their default action, after it they reach the
// waiting thread, whichever thread the kernel hands them to.
#include "app/signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace rw::app {
namespace {

class TerminationSignals : public ::testing::Test {
 protected:
  // The child re-runs the test binary instead of forking a process that may hold other threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Raised on a thread other than main: a thread-directed signal runs the handler there.
void RaiseOnAnotherThread(int sig) {
  std::thread([sig] { raise(sig); }).join();
}

TEST_F(TerminationSignals, BeforeTheHandOverTheDefaultActionEndsTheProcess) {
  for (const int sig : {SIGTERM, SIGINT}) {
    EXPECT_EXIT(
        {
          if (!InstallSignals()) std::_Exit(3);
          RaiseOnAnotherThread(sig);
          std::_Exit(0);  // not reached
        },
        ::testing::KilledBySignal(sig), "");
    EXPECT_EXIT(
        {
          if (!InstallSignals()) std::_Exit(3);
          kill(getpid(), sig);
          std::_Exit(0);
        },
        ::testing::KilledBySignal(sig), "");
  }
}

TEST_F(TerminationSignals, AfterTheHandOverTheFirstIsTakenAndLaterOnesAbsorbed) {
  EXPECT_EXIT(
      {
        if (!InstallSignals()) std::_Exit(3);
        QueueTerminationSignals();
        RaiseOnAnotherThread(SIGINT);
        if (WaitForTerminationSignal() != SIGINT) std::_Exit(4);
        RaiseOnAnotherThread(SIGTERM);
        kill(getpid(), SIGTERM);
        raise(SIGINT);
        std::_Exit(0);  // the process outlived the later signals
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(TerminationSignals, AnIgnoredSignalStaysIgnoredUntilTheHandOver) {
  EXPECT_EXIT(
      {
        signal(SIGINT, SIG_IGN);  // as a shell leaves it for a background job
        if (!InstallSignals()) std::_Exit(3);
        raise(SIGINT);
        QueueTerminationSignals();
        raise(SIGINT);
        std::_Exit(WaitForTerminationSignal() == SIGINT ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(TerminationSignals, AMaskInheritedFromTheParentIsLifted) {
  EXPECT_EXIT(
      {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        if (!InstallSignals()) std::_Exit(3);
        kill(getpid(), SIGTERM);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

// SIGHUP, SIGUSR1 and SIGUSR2 end nothing, before the hand-over or after it, even when the parent
// left them ignored (nohup); the waiting thread gets them in order, until the first termination
// signal.
TEST_F(TerminationSignals, HangUpAndUserSignalsAreHandedOverAndEndNothing) {
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_IGN);
        if (!InstallSignals()) std::_Exit(3);
        raise(SIGHUP);  // during the start-up: waits for the hand-over
        RaiseOnAnotherThread(SIGUSR1);
        QueueTerminationSignals();
        RaiseOnAnotherThread(SIGUSR2);
        raise(SIGTERM);
        raise(SIGHUP);  // after the termination signal: absorbed
        int seen[3] = {};
        int count = 0;
        const int sig = WaitForTerminationSignal([&](int other) {
          if (count < 3) seen[count] = other;
          ++count;
        });
        const bool inOrder = count == 3 && seen[0] == SIGHUP && seen[1] == SIGUSR1 && seen[2] == SIGUSR2;
        std::_Exit(sig == SIGTERM && inOrder ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace rw::app
