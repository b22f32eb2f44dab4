#include "core/ascii.hpp"
#include "core/errno_text.hpp"
#include "logging/output.hpp"

namespace rw::logging {

Status FdSink::Write(std::string_view line) {
  // One write for the line; a short write (a full pipe) continues with the rest.
  std::lock_guard lock(mutex_);
  const WholeLines::Outcome out = lines_.Write(fd_, line);
  if (out.error != 0) return Fail(Error("write " + name_ + ": " + LowerFirst(ErrnoText(out.error))));
  return {};
}

}  // namespace rw::logging
