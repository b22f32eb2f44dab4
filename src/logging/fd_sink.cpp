#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "logging/output.hpp"

namespace rw::logging {

Status FdSink::Write(std::string_view line) {
  // One write for the line; a short write (a full pipe) continues with the rest.
  std::lock_guard lock(mutex_);
  while (!line.empty()) {
    const ssize_t n = ::write(fd_, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string reason = n < 0 ? std::strerror(errno) : "short write";
      if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] + 32);
      return Fail(Error("write " + name_ + ": " + reason));
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace rw::logging
