// A thread whose first log line comes when memory is gone (as when a server thread reports "out of
// resources"): the line may be lost, the process must go on. A per-thread buffer whose destructor
// glibc has to register at its first use would end the process there instead.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "logging/log.hpp"

namespace rw::logging {
namespace {

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)  // their runtimes need memory of their own

// Takes every byte the process could still be given: its address space is held where it is, and
// what the allocator still had is used up.
std::vector<void*> TakeAllMemory() {
  std::vector<void*> taken;
  taken.reserve(1 << 20);
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmSize:")) {
      const rlim_t size = std::stoull(line.substr(7)) * 1024;
      const rlimit limit{size, RLIM_INFINITY};
      if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
    }
  }
  for (std::size_t size = 1 << 20; size > 0; size /= 2) {
    while (taken.size() < taken.capacity()) {
      void* block = std::malloc(size);
      if (block == nullptr) break;
      taken.push_back(block);
    }
  }
  return taken;
}

// One call site: what it derives once (its caller's name) is derived by the first line, while there
// is memory, as in a server whose failures have been reported before.
void ReportOutOfResources() {
  try {  // as the server's own lines under exhaustion: should the line find no memory, it is lost
    LOG_ERROR("out of resources: {}", "no memory at all");
  } catch (...) {
  }
}

[[noreturn]] void FirstLineOfAThreadWithoutMemory() {
  ReportOutOfResources();
  std::mutex mutex;
  std::condition_variable changed;
  bool go = false;
  bool logged = false;
  std::thread late([&] {  // started while there is memory; its first line comes without
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return go; });
    ReportOutOfResources();
    logged = true;
    changed.notify_all();
  });
  const std::vector<void*> taken = TakeAllMemory();
  {
    std::unique_lock lock(mutex);
    go = true;
    changed.notify_all();
    changed.wait(lock, [&] { return logged; });
  }
  late.join();
  std::_Exit(0);
}

TEST(OutOfMemory, AThreadsFirstLineWithoutMemoryEndsNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process
  EXPECT_EXIT(FirstLineOfAThreadWithoutMemory(), ::testing::ExitedWithCode(0), "");
}

#endif

}  // namespace
}  // namespace rw::logging
