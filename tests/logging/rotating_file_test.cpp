/*
 * Runs the log file writer against real files in a temporary directory and looks at what is left
 * there. A Write that would pass the byte limit first renames the current file after the clock's
 * time, then starts a new one; old rotated files are removed by a clean-up on another thread.
 * Tests that check rotated names or ages therefore use a FakeClock, and those that count files
 * call WaitForCleanup before they look.
 */
#include "logging/detail/rotating_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "temp_dir.hpp"

namespace rw::logging {
namespace {

using namespace std::chrono;
using testing::ReadAll;
using testing::TempDir;

// 2025-04-25T14:12:32.123Z
const system_clock::time_point kStart = system_clock::from_time_t(1745590352) + milliseconds(123);

// A clock the test moves while the writer's clean-up thread may read it.
struct FakeClock {
  std::atomic<std::int64_t> elapsedMs{0};
  void Advance(milliseconds d) { elapsedMs += d.count(); }
  // The returned function keeps a pointer to this object, so the FakeClock must outlive the
  // writer. Tests declare it first, which makes it the later one to be destroyed.
  RotatingFile::Clock Get() {
    return [this] { return kStart + milliseconds(elapsedMs.load()); };
  }
};

// Sorted because directory_iterator gives entries in no specified order, and the tests compare
// exact lists.
std::vector<std::string> Entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t ModeOf(const std::filesystem::path& p) {
  // Zeroed so that a failed stat yields mode 0, which matches no expected mode.
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// The other fields keep their defaults, and the test of the clean-up depends on them: three
// rotated files, none older than a day.
RotationPolicy Limit(std::int64_t bytes) {
  RotationPolicy p;
  p.maxBytes = bytes;
  return p;
}

TEST(RotatedName, UtcTimeBeforeTheExtension) {
  EXPECT_EQ(RotatedName("/var/log/app.log", kStart), "/var/log/app-2025-04-25T14-12-32.123.log");
  EXPECT_EQ(RotatedName("app.log", kStart), "app-2025-04-25T14-12-32.123.log");
  // Only a dot in the last path component starts an extension. The one in dir.d does not count, so
  // the time goes at the very end.
  EXPECT_EQ(RotatedName("dir.d/app", kStart), "dir.d/app-2025-04-25T14-12-32.123");
  EXPECT_EQ(RotatedName("a.b.log", kStart), "a.b-2025-04-25T14-12-32.123.log");
}

TEST(RotatingFile, CreatesFileAndDirectoriesWithTheirModes) {
  TempDir dir;
  const auto file = dir.Path() / "a" / "b" / "app.log";
  RotatingFile writer(file.string(), Limit(100));
  ASSERT_TRUE(writer.Write("line one\n"));
  ASSERT_TRUE(writer.Write("line two\n"));
  EXPECT_EQ(ReadAll(file), "line one\nline two\n");
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_EQ(ModeOf(dir.Path() / "a"), 0755u);
  EXPECT_EQ(ModeOf(dir.Path() / "a" / "b"), 0755u);
}

TEST(RotatingFile, RotatesBeforeALineThatWouldPassTheLimit) {
  TempDir dir;
  FakeClock clock;
  const auto file = dir.Path() / "app.log";
  RotatingFile writer(file.string(), Limit(20), clock.Get());
  ASSERT_TRUE(writer.Write("0123456789\n"));  // 11 bytes
  ASSERT_TRUE(writer.Write("abcdefghi\n"));   // 21 would pass 20: rotate first
  EXPECT_EQ(ReadAll(file), "abcdefghi\n");
  EXPECT_EQ(ReadAll(dir.Path() / "app-2025-04-25T14-12-32.123.log"), "0123456789\n");
  // A line longer than the limit is refused and nothing changes.
  EXPECT_FALSE(writer.Write(std::string(21, 'x')));
  EXPECT_EQ(ReadAll(file), "abcdefghi\n");
  // A line of exactly the limit fits an empty file.
  clock.Advance(seconds(1));
  // The file holds 10 bytes, and 10 + 20 would pass 20, so it is rotated first. The new line then
  // fills the empty file to exactly 20, which is still allowed.
  ASSERT_TRUE(writer.Write(std::string(19, 'y') + "\n"));
  EXPECT_EQ(ReadAll(file), std::string(19, 'y') + "\n");
}

TEST(RotatingFile, AppendsToAnExistingFileOrRotatesItFirst) {
  TempDir dir;
  FakeClock clock;
  const auto file = dir.Path() / "app.log";
  // The temporary stream closes at the end of this statement, so the four bytes are in the file
  // before a writer opens it.
  std::ofstream(file) << "old\n";
  {
    RotatingFile writer(file.string(), Limit(10), clock.Get());
    ASSERT_TRUE(writer.Write("new\n"));  // 4 + 4 < 10: appended
  }
  EXPECT_EQ(ReadAll(file), "old\nnew\n");
  ::chmod(file.c_str(), 0640);
  // A new writer has to count the 8 bytes already there; starting from zero, it would append the
  // next line instead of rotating.
  RotatingFile writer(file.string(), Limit(10), clock.Get());
  ASSERT_TRUE(writer.Write("xy\n"));  // 8 + 3 would pass 10: the old file is rotated first
  EXPECT_EQ(ReadAll(file), "xy\n");
  EXPECT_EQ(ModeOf(file), 0640u);  // the new file keeps the old one's permissions
  EXPECT_EQ(ReadAll(dir.Path() / "app-2025-04-25T14-12-32.123.log"), "old\nnew\n");
}

TEST(RotatingFile, KeepsThreeRotatedFilesAndNoneOlderThanADay) {
  TempDir dir;
  FakeClock clock;
  const auto file = dir.Path() / "app.log";
  // Foreign files in the directory are left alone; an old rotated file goes.
  std::ofstream(dir.Path() / "other.log") << "x";
  // Shares the prefix and extension of a rotated file, but the part between is no time, so it must
  // survive the clean-up.
  std::ofstream(dir.Path() / "app-not-a-time.log") << "x";
  std::ofstream(dir.Path() / "app-2025-04-23T10-00-00.000.log") << "x";
  RotatingFile writer(file.string(), Limit(4), clock.Get());
  for (int i = 0; i < 5; ++i) {  // four rotations within the same millisecond
    ASSERT_TRUE(writer.Write(std::to_string(i) + "..\n"));
  }
  writer.WaitForCleanup();
  EXPECT_THAT(Entries(dir.Path()),
              ::testing::ElementsAre("app-2025-04-25T14-12-32.124.log", "app-2025-04-25T14-12-32.125.log",
                                     "app-2025-04-25T14-12-32.126.log", "app-not-a-time.log", "app.log", "other.log"));
  EXPECT_EQ(ReadAll(dir.Path() / "app-2025-04-25T14-12-32.124.log"), "1..\n");  // the oldest kept
  // A day later the next rotation's clean-up removes every older rotated file.
  clock.Advance(hours(24) + milliseconds(10));
  ASSERT_TRUE(writer.Write("5..\n"));
  writer.WaitForCleanup();
  EXPECT_THAT(Entries(dir.Path()),
              ::testing::ElementsAre("app-2025-04-26T14-12-32.133.log", "app-not-a-time.log", "app.log", "other.log"));
}

TEST(RotatingFile, RetriesAFileThatCannotBeOpened) {
  TempDir dir;
  const auto blocker = dir.Path() / "blocked";
  std::ofstream(blocker) << "a file where a directory should be";
  const auto file = blocker / "app.log";
  RotatingFile writer(file.string(), Limit(100));
  // The parent path is a regular file, so no directory can be made there. The line is refused and
  // not held back: the file later contains only the second one.
  EXPECT_FALSE(writer.Write("lost\n"));
  std::filesystem::remove(blocker);
  // The same writer must try again to make the directory and open the file, as one failure does
  // not disable it.
  EXPECT_TRUE(writer.Write("kept\n"));
  EXPECT_EQ(ReadAll(file), "kept\n");
}

}  // namespace
}  // namespace rw::logging

namespace rw::logging {
namespace {

TEST(RotatingFile, ConcurrentWritersNeverSplitOrLoseALine) {
  TempDir dir;
  RotationPolicy policy;
  policy.maxBytes = 4096;
  // Each line is 40 bytes, so a file takes 102 of them (4080 bytes) and the 2000 lines need about
  // 20 files, far fewer than this bound.
  policy.maxBackups = 1000;  // keep everything so that every line can be counted
  RotatingFile writer((dir.Path() / "app.log").string(), policy);
  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&writer, t] {
      for (int i = 0; i < kLines; ++i) {
        const std::string line = fmt::format("thread {} line {:04} {}\n", t, i, std::string(20, 'x'));
        EXPECT_TRUE(writer.Write(line));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // A clean-up still running could change the directory while it is being read below.
  writer.WaitForCleanup();
  int lines = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
    std::ifstream in(e.path());
    for (std::string line; std::getline(in, line); ++lines) {
      // Catches a line cut in two or mixed with another. Two lines run together could pass here,
      // but would make the total below too small.
      EXPECT_TRUE(line.starts_with("thread ") && line.ends_with(std::string(20, 'x'))) << line;
    }
    EXPECT_LE(std::filesystem::file_size(e.path()), 4096u);
  }
  EXPECT_EQ(lines, kThreads * kLines);
}

}  // namespace
}  // namespace rw::logging
