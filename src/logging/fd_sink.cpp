#include <unistd.h>

#include <cerrno>

#include "core/ascii.hpp"
#include "core/errno_text.hpp"
#include "logging/output.hpp"

namespace rw::logging {

Status FdSink::Write(std::string_view line) {
  // One write for the line; a short write (a full pipe) continues with the rest.
  std::lock_guard lock(mutex_);
  while (!line.empty()) {
    const ssize_t n = ::write(fd_, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      return Fail(Error("write " + name_ + ": " + (n < 0 ? LowerFirst(ErrnoText(errno)) : "short write")));
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace rw::logging
