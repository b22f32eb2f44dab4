#pragma once
// A log line reaches its file whole or not at all. A write cut short (a full disk, the file size
// limit, a full non-blocking pipe) leaves a fragment, and the next line would be glued onto it: a
// log shipper then drops or misreads both. So the fragment is taken back, the file truncated to
// where the line began; where that cannot be done (a pipe, a file that may only grow), the rest of
// the line is written first the next time, before any other line.
#include <cstddef>
#include <string>
#include <string_view>

namespace rw::logging {

class WholeLines {
 public:
  struct Outcome {
    std::size_t grew = 0;  // bytes the file grew by
    int error = 0;         // errno of the failed write, 0 when the line went out whole
  };

  // Writes the rest of an earlier line (if any), then `line`. Not thread-safe: the sink's lock
  // serialises it.
  Outcome Write(int fd, std::string_view line);

  // Before `fd` is closed or replaced: writes what is left of a line cut short, as far as it goes,
  // and forgets it, so that nothing of the old file reaches the next one.
  void Finish(int fd) noexcept;

 private:
  std::string rest_;  // of the last line, when it could be neither finished nor taken back
};

}  // namespace rw::logging
