#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "logging/output.hpp"

namespace rw::logging {
namespace {

// Lines far longer than a pipe holds are taken in several writes; a slow reader keeps the pipe
// full. Each thread writes lines of its own letter, so any mixing shows as a foreign byte.
TEST(FdSink, LongLinesFromManyThreadsStayWholeInAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  constexpr int kThreads = 4;
  constexpr int kLines = 20;
  constexpr std::size_t kLineSize = 200 * 1024;
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, n);
  });
  {
    FdSink sink(fds[1], "pipe");
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&sink, t] {
        const std::string line = std::string(kLineSize - 1, static_cast<char>('a' + t)) + "\n";
        for (int i = 0; i < kLines; ++i) EXPECT_TRUE(sink.Write(line));
      });
    }
    for (std::thread& w : writers) w.join();
  }
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);

  ASSERT_EQ(received.size(), kThreads * kLines * kLineSize);
  for (std::size_t at = 0; at < received.size(); at += kLineSize) {
    const char letter = received[at];
    ASSERT_EQ(received.find_first_not_of(letter, at), at + kLineSize - 1) << "line at byte " << at << " is mixed";
    ASSERT_EQ(received[at + kLineSize - 1], '\n');
  }
}

}  // namespace
}  // namespace rw::logging
