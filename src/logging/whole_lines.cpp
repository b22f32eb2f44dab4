#include "logging/whole_lines.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace rw::logging {
namespace {

// Writes as much of `bytes` as the descriptor takes.
WholeLines::Outcome WriteAll(int fd, std::string_view bytes) {
  WholeLines::Outcome out;
  while (out.grew < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + out.grew, bytes.size() - out.grew);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out.error = n < 0 ? errno : EIO;
      return out;
    }
    out.grew += static_cast<std::size_t>(n);
  }
  return out;
}

// Cuts the last `written` bytes off a regular file and puts the write position back there.
bool TakeBack(int fd, std::size_t written) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (end < 0 || static_cast<std::size_t>(end) < written) return false;
  const off_t start = end - static_cast<off_t>(written);
  return ::ftruncate(fd, start) == 0 && ::lseek(fd, start, SEEK_SET) == start;
}

}  // namespace

WholeLines::Outcome WholeLines::Write(int fd, std::string_view line) {
  Outcome out;
  if (!rest_.empty()) {
    const Outcome rest = WriteAll(fd, rest_);
    rest_.erase(0, rest.grew);
    out.grew = rest.grew;
    if (rest.error != 0) {
      out.error = rest.error;
      return out;  // `line` is lost; the old line still comes first next time
    }
  }
  const Outcome written = WriteAll(fd, line);
  if (written.error == 0 || written.grew == 0) {
    out.grew += written.grew;
    out.error = written.error;
    return out;
  }
  out.error = written.error;
  if (TakeBack(fd, written.grew)) return out;
  out.grew += written.grew;
  try {
    rest_.assign(line.substr(written.grew));
  } catch (...) {  // out of memory: the fragment is ended, so that it does not take the next line along
    [[maybe_unused]] const Outcome ended = WriteAll(fd, "\n");
    out.grew += ended.grew;
  }
  return out;
}

void WholeLines::Finish(int fd) noexcept {
  if (rest_.empty()) return;
  [[maybe_unused]] const Outcome ignored = WriteAll(fd, rest_);
  rest_.clear();
}

}  // namespace rw::logging
