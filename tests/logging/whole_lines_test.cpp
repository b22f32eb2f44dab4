// Lines cut short by the file system or a full pipe: the file never holds a fragment that the
// next line is glued onto.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "logging/detail/rotating_file.hpp"
#include "logging/output.hpp"
#include "temp_dir.hpp"

namespace rw::logging {
namespace {

using testing::ReadAll;
using testing::TempDir;

// Line `i`, 90 bytes with its line feed.
std::string Line(int i) { return fmt::format("{{\"message\":\"line {:03}\",\"pad\":\"{:>58}\"}}\n", i, ""); }

// Writes lines 0-19 under a file size limit of 1000 bytes (11 whole lines, the 12th cut off after
// 10 bytes), then lines 20-24 without a limit; ends the process with 0 when every write gave what
// it should.
// Written as a log file is (appending), without the rotating file's clean-up thread: the child is
// forked, and a thread started after a fork is more than some sanitizers allow.
[[noreturn]] void WriteAcrossTheLimit(const std::filesystem::path& path) {
  signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{1000, RLIM_INFINITY};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(3);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) std::_Exit(4);
  WholeLines lines;
  int failed = 0;
  for (int i = 0; i < 20; ++i) {
    const WholeLines::Outcome out = lines.Write(fd, Line(i));
    if (out.error != 0 && (out.error != EFBIG || out.grew != 0)) std::_Exit(5);  // nothing of it stays
    failed += out.error != 0 ? 1 : 0;
  }
  if (failed != 9) std::_Exit(6);
  const rlimit room{RLIM_INFINITY, RLIM_INFINITY};  // the disk has room again
  if (setrlimit(RLIMIT_FSIZE, &room) != 0) std::_Exit(7);
  for (int i = 20; i < 25; ++i) {
    if (lines.Write(fd, Line(i)).error != 0) std::_Exit(8);
  }
  std::_Exit(0);
}

// The file size limit stands in for a full disk: a write that crosses it is cut short where the
// limit lies (EFBIG after the bytes up to it), exactly as ENOSPC cuts it where the space ends. The
// limit is the process's own, so the writing is done in a child of its own.
TEST(WholeLines, ALineCutShortByTheFileIsTakenBackAndLaterLinesFollowWhole) {
  GTEST_FLAG_SET(death_test_style, "fast");  // forked: the child writes into this test's directory
  TempDir dir;
  const std::filesystem::path path = dir.Path() / "app.log";
  EXPECT_EXIT(WriteAcrossTheLimit(path), ::testing::ExitedWithCode(0), "");
  std::string expected;
  for (int i = 0; i < 11; ++i) expected += Line(i);
  for (int i = 20; i < 25; ++i) expected += Line(i);
  EXPECT_EQ(ReadAll(path), expected);
}

// A pipe cannot take bytes back: the rest of a line cut short goes out first, before the next line.
TEST(WholeLines, TheRestOfALineThatCannotBeTakenBackIsWrittenFirst) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  const int capacity = ::fcntl(fds[1], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 200);
  // 50 bytes left in the pipe's last page: a write whose size is 50 more than whole pages puts
  // those 50 there and finds no room for the rest.
  const std::string filler(static_cast<std::size_t>(capacity) - 50, 'f');
  ASSERT_EQ(::write(fds[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
  const std::string cut = std::string(2 * 4096 + 49, 'a') + "\n";
  const std::string lost = std::string(300, 'b') + "\n";
  const std::string next = std::string(300, 'c') + "\n";
  std::string received;
  auto drain = [&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, n);
  };
  {
    FdSink sink(fds[1], "pipe");
    EXPECT_FALSE(sink.Write(cut));   // cut short: the pipe is full
    EXPECT_FALSE(sink.Write(lost));  // the rest of `cut` does not fit either: this line is lost
    drain();
    EXPECT_TRUE(sink.Write(next));
    drain();
  }
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(received.size(), filler.size() + cut.size() + next.size());
  EXPECT_TRUE(received == filler + cut + next) << "the lines are not whole and in order";
}

TEST(RotatingFile, ReopenOpensThePathAgainAtOnce) {
  TempDir dir;
  const std::filesystem::path path = dir.Path() / "app.log";
  const std::filesystem::path rotated = dir.Path() / "app.log.1";
  RotatingFile file(path.string(), RotationPolicy{});
  ASSERT_TRUE(file.Write("first\n"));
  // Renamed away, as logrotate does: later lines go to the path, not to the renamed file.
  std::filesystem::rename(path, rotated);
  file.Reopen();
  EXPECT_TRUE(std::filesystem::exists(path));
  ASSERT_TRUE(file.Write("second\n"));
  EXPECT_EQ(ReadAll(rotated), "first\n");
  EXPECT_EQ(ReadAll(path), "second\n");
  // Deleted: back at once, before any line, and appended to rather than truncated after that.
  std::filesystem::remove(path);
  file.Reopen();
  EXPECT_TRUE(std::filesystem::exists(path));
  ASSERT_TRUE(file.Write("third\n"));
  file.Reopen();
  ASSERT_TRUE(file.Write("fourth\n"));
  EXPECT_EQ(ReadAll(path), "third\nfourth\n");
}

}  // namespace
}  // namespace rw::logging
