/*
 * Appends log lines to a file that is renamed with a UTC timestamp and replaced by a fresh one
 * when the next line would take it past maxBytes. The first Write opens the file through
 * OpenExistingOrNew; Rotate closes it and leaves the renaming to OpenNew. Old rotated files are
 * deleted on a background thread that recognises them by the names RotatedName builds. One mutex
 * covers the descriptor and its size, the other the cleanup counters and the stop flag; a cleanup
 * pass holds neither, so log lines need not wait for it.
 */
#include "logging/detail/rotating_file.hpp"

#include "logging/format.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

#include "core/errno_text.hpp"

namespace rw::logging {
namespace {

using TimePoint = std::chrono::system_clock::time_point;

constexpr mode_t kFileMode = 0600;
constexpr mode_t kDirectoryMode = 0755;
// "2006-01-02T15-04-05.000": the UTC time in a rotated file's name.
constexpr std::size_t kStampSize = 23;

Error SystemError(std::string_view what, const std::string& path, int err) {
  return Error(fmt::format("{} {}: {}", what, path, ErrnoText(err)));
}

struct NameParts {
  std::string directory;  // "." for a bare name
  std::string prefix;     // file name without its extension, and "-"
  std::string extension;  // from the last "." of the file name, or empty
};

// "/var/log/app.log" gives "/var/log", "app-" and ".log". The dot is looked for after the last
// slash, so one in a directory name does not count as an extension.
NameParts Split(const std::string& filename) {
  NameParts parts;
  const std::size_t slash = filename.rfind('/');
  const std::string base = slash == std::string::npos ? filename : filename.substr(slash + 1);
  parts.directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : filename.substr(0, slash));
  const std::size_t dot = base.rfind('.');
  parts.extension = dot == std::string::npos ? "" : base.substr(dot);
  parts.prefix = (dot == std::string::npos ? base : base.substr(0, dot)) + "-";
  return parts;
}

std::string Stamp(TimePoint time) {
  const WholeSeconds split = SplitSeconds(time);
  std::tm utc{};
  gmtime_r(&split.seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}.{:03}", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, split.millis);
}

// The time in a rotated file's name, or nothing when the name has another form.
std::optional<TimePoint> ParseStamp(std::string_view s) {
  // The fixed length keeps every index below in bounds: the last digit read is at 20 + 2 = 22.
  if (s.size() != kStampSize) return std::nullopt;
  int fields[7];
  const std::size_t starts[7] = {0, 5, 8, 11, 14, 17, 20};
  const std::size_t sizes[7] = {4, 2, 2, 2, 2, 2, 3};
  const char separators[6] = {'-', '-', 'T', '-', '-', '.'};
  for (int i = 0; i < 6; ++i) {
    if (s[starts[i] + sizes[i]] != separators[i]) return std::nullopt;
  }
  for (int i = 0; i < 7; ++i) {
    int value = 0;
    for (std::size_t j = 0; j < sizes[i]; ++j) {
      const char c = s[starts[i] + j];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    fields[i] = value;
  }
  std::tm utc{};
  utc.tm_year = fields[0] - 1900;
  utc.tm_mon = fields[1] - 1;
  utc.tm_mday = fields[2];
  utc.tm_hour = fields[3];
  utc.tm_min = fields[4];
  utc.tm_sec = fields[5];
  // Reads the fields as UTC, the inverse of the gmtime_r in Stamp; mktime would shift the result
  // by the local offset.
  const std::time_t seconds = timegm(&utc);
  return std::chrono::system_clock::from_time_t(seconds) + std::chrono::milliseconds(fields[6]);
}

// Creates the missing directories of `directory`, each rwxr-xr-x.
void MakeDirectories(const std::string& directory) {
  // "/var/log" tries "/var", then "/var/log"; starting at index 1 skips the root. Results of mkdir
  // are ignored because the directory usually exists already, and a real failure shows when
  // OpenNew opens the file.
  for (std::size_t at = directory.find('/', 1);; at = directory.find('/', at + 1)) {
    const std::string part = directory.substr(0, at);
    if (!part.empty()) ::mkdir(part.c_str(), kDirectoryMode);
    if (at == std::string::npos) return;
  }
}

}  // namespace

std::string RotatedName(const std::string& filename, TimePoint time) {
  const NameParts parts = Split(filename);
  const std::size_t slash = filename.rfind('/');
  // Taken from the filename rather than from Split, so that a bare "app.log" does not gain a "./".
  const std::string directory = slash == std::string::npos ? "" : filename.substr(0, slash + 1);
  return directory + parts.prefix + Stamp(time) + parts.extension;
}

RotatingFile::RotatingFile(std::string filename, RotationPolicy policy, Clock clock)
    : filename_(std::move(filename)), policy_(policy), clock_(std::move(clock)) {}

RotatingFile::~RotatingFile() {
  {
    // Setting the flag under the lock keeps the cleaner from missing the wake-up between testing
    // its condition and going to sleep. The lock is released before the join, since the cleaner
    // needs it to leave its loop.
    std::lock_guard lock(cleanupMutex_);
    stopping_ = true;
  }
  cleanupWake_.notify_all();
  if (cleaner_.joinable()) cleaner_.join();
  if (fd_ >= 0) ::close(fd_);
}

Status RotatingFile::Write(std::string_view line) {
  const auto size = static_cast<std::int64_t>(line.size());
  // Not even an empty file could hold such a line, so it is refused without rotating.
  if (size > policy_.maxBytes) {
    return Fail(Error(fmt::format("write length {} exceeds maximum file size {}", size, policy_.maxBytes)));
  }
  std::lock_guard lock(mutex_);
  if (fd_ < 0) {
    if (Status s = OpenExistingOrNew(line.size()); !s) return s;
  } else if (size_ + size > policy_.maxBytes) {
    // A line may fill the file exactly: with a limit of 100, 90 + 10 bytes stay in it and 91 + 10
    // rotate.
    if (Status s = Rotate(); !s) return s;
  }
  const WholeLines::Outcome out = lines_.Write(fd_, line);
  // Counted before the error is looked at: a failed write may have left bytes behind, and a
  // successful one may include the rest of an earlier line.
  size_ += static_cast<std::int64_t>(out.grew);
  if (out.error != 0) return Fail(SystemError("write", filename_, out.error));
  return {};
}

void RotatingFile::Reopen() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) {
    lines_.Finish(fd_);
    ::close(fd_);
    fd_ = -1;
  }
  // At once rather than with the next line, so that a deleted file is back even when no line
  // comes for a while. A failure here is tried again with the next line.
  (void)OpenExistingOrNew(0);
}

Status RotatingFile::OpenExistingOrNew(std::size_t lineSize) {
  // Asked for on opening too, so that rotated files from an earlier run are cleaned up before this
  // one rotates.
  RequestCleanup();
  struct stat st {};
  if (::stat(filename_.c_str(), &st) != 0) {
    if (errno == ENOENT) return OpenNew();
    return Fail(SystemError("stat", filename_, errno));
  }
  // Stricter than the test in Write: an existing file that the line would fill exactly is rotated
  // as well.
  if (st.st_size + static_cast<std::int64_t>(lineSize) >= policy_.maxBytes) return Rotate();
  const int fd = ::open(filename_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return OpenNew();  // an unusable old file is set aside rather than blocking logging
  fd_ = fd;
  size_ = st.st_size;
  return {};
}

// Expects no open descriptor. Whatever holds the name is moved aside first, and the new file takes
// over its permission bits.
Status RotatingFile::OpenNew() {
  MakeDirectories(Split(filename_).directory);
  mode_t mode = kFileMode;
  struct stat st {};
  const bool existed = ::stat(filename_.c_str(), &st) == 0;
  if (existed) {
    mode = st.st_mode & 07777;
    // Two rotations within one millisecond must not overwrite the earlier rotated file.
    TimePoint when = clock_();
    std::string rotated = RotatedName(filename_, when);
    for (int i = 0; i < 1000 && ::access(rotated.c_str(), F_OK) == 0; ++i) {
      when += std::chrono::milliseconds(1);
      rotated = RotatedName(filename_, when);
    }
    if (::rename(filename_.c_str(), rotated.c_str()) != 0) return Fail(SystemError("rename", filename_, errno));
  }
  const int fd = ::open(filename_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail(SystemError("open", filename_, errno));
  if (existed && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
    // Keeping the old owner needs privileges the process may lack; the file is usable anyway.
  }
  fd_ = fd;
  size_ = 0;
  return {};
}

Status RotatingFile::Rotate() {
  if (fd_ >= 0) {
    lines_.Finish(fd_);
    ::close(fd_);
    // If OpenNew fails, the next Write sees no open file and starts over, instead of using a
    // closed descriptor.
    fd_ = -1;
  }
  Status opened = OpenNew();
  // After OpenNew, so that the file just renamed counts among the backups.
  RequestCleanup();
  return opened;
}

void RotatingFile::RequestCleanup() {
  std::lock_guard lock(cleanupMutex_);
  ++cleanupsRequested_;
  if (!cleaner_.joinable()) {
    try {
      cleaner_ = std::thread([this] { CleanupLoop(); });
    } catch (...) {  // no thread to be had just now: the next rotation asks again
    }
  }
  cleanupWake_.notify_one();
}

void RotatingFile::WaitForCleanup() {
  std::unique_lock lock(cleanupMutex_);
  const std::uint64_t target = cleanupsRequested_;
  // The target is fixed on entry, so later requests do not prolong the wait. With 3 requests made,
  // a pass that began at 2 does not end it; the following pass does.
  cleanupDone_.wait(lock, [&] { return cleanupsDone_ >= target || stopping_; });
}

void RotatingFile::CleanupLoop() {
  std::unique_lock lock(cleanupMutex_);
  while (true) {
    cleanupWake_.wait(lock, [&] { return stopping_ || cleanupsDone_ < cleanupsRequested_; });
    if (stopping_) return;
    const std::uint64_t target = cleanupsRequested_;  // requests made meanwhile share one pass
    lock.unlock();
    try {
      Cleanup();
    } catch (...) {  // out of memory listing the directory: the next rotation cleans up
    }
    lock.lock();
    // Not the current request count: requests that came during the pass stay open and cause
    // another one. It advances after a failed pass too, which releases waiters and keeps the loop
    // from retrying at once.
    cleanupsDone_ = target;
    cleanupDone_.notify_all();
  }
}

void RotatingFile::Cleanup() {
  const NameParts parts = Split(filename_);
  struct Rotated {
    TimePoint time;
    std::string path;
  };
  std::vector<Rotated> rotated;
  DIR* dir = ::opendir(parts.directory.c_str());
  if (dir == nullptr) return;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (!name.starts_with(parts.prefix) || !name.ends_with(parts.extension)) continue;
    // For "app.log" a match has 4 + 23 + 4 = 31 characters, so the stamp fills exactly the space
    // between prefix and extension.
    if (name.size() != parts.prefix.size() + kStampSize + parts.extension.size()) continue;
    if (const std::optional<TimePoint> t = ParseStamp(name.substr(parts.prefix.size(), kStampSize))) {
      rotated.push_back({*t, parts.directory + "/" + std::string(name)});
    }
  }
  ::closedir(dir);
  // Newest first by the time in the name, so the index of a file is the number of backups ranked
  // ahead of it.
  std::sort(rotated.begin(), rotated.end(), [](const Rotated& a, const Rotated& b) { return a.time > b.time; });
  // A negative maxBackups becomes 0 here; cast directly, it would turn into a huge count.
  const auto keep = static_cast<std::size_t>(std::max(policy_.maxBackups, 0));
  const TimePoint cutoff = clock_() - policy_.maxAge;
  for (std::size_t i = 0; i < rotated.size(); ++i) {
    // Either limit is enough: with 3 backups kept, index 3 goes however recent it is, and index 0
    // goes once it is older than the cutoff.
    if (i >= keep || rotated[i].time < cutoff) ::unlink(rotated[i].path.c_str());
  }
}

}  // namespace rw::logging
