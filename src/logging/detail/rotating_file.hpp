#pragma once
#ifndef RW_INSIDE_LOGGING  // defined for rw_logging and its tests alone (cmake/modules.cmake)
#error "logging/detail/ is private to src/logging: include the module's public headers instead"
#endif
// A log file rotated by size: when the next line would make it larger than the limit, the file
// is renamed with the UTC time of the rotation (app.log → app-2025-04-25T14-12-32.123.log) and a
// new one takes its place. A background thread removes all but the newest rotated files and
// those older than the maximum age.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "logging/output.hpp"

namespace rw::logging {

struct RotationPolicy {
  std::int64_t maxBytes = 5 * 1024 * 1024;
  int maxBackups = 3;
  std::chrono::hours maxAge{24};
};

class RotatingFile : public Sink {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  RotatingFile(std::string filename, RotationPolicy policy, Clock clock = std::chrono::system_clock::now);
  ~RotatingFile() override;
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Opens the file on the first line (creating it rw------- and missing directories rwxr-xr-x),
  // rotates before a line that would pass the limit, and refuses a line longer than the limit.
  // A file that cannot be opened is tried again with the next line.
  Status Write(std::string_view line) override;

  // Closes the file and opens (or creates) the path again at once: after a rename by logrotate,
  // or a deletion, lines go to the path again instead of the old file.
  void Reopen() override;

  // Waits until the clean-up requested so far has run (for tests).
  void WaitForCleanup();

 private:
  Status OpenExistingOrNew(std::size_t lineSize);
  Status OpenNew();
  Status Rotate();
  void RequestCleanup();
  void CleanupLoop();
  void Cleanup();

  const std::string filename_;
  const RotationPolicy policy_;
  const Clock clock_;

  std::mutex mutex_;  // the file, its size and rotation
  int fd_ = -1;
  std::int64_t size_ = 0;
  WholeLines lines_;

  std::mutex cleanupMutex_;
  std::condition_variable cleanupWake_;
  std::condition_variable cleanupDone_;
  std::uint64_t cleanupsRequested_ = 0;
  std::uint64_t cleanupsDone_ = 0;
  bool stopping_ = false;
  std::thread cleaner_;
};

// "app-2025-04-25T14-12-32.123.log" for "app.log" rotated at that UTC time.
std::string RotatedName(const std::string& filename, std::chrono::system_clock::time_point time);

}  // namespace rw::logging
