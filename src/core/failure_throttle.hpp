#pragma once
// Decides which of a run of failures gets a log line, so that a failure repeating for hours (a
// device that stays unreachable, a listener out of descriptors) costs a line now and then instead
// of one per attempt.
#include <optional>

#include "core/result.hpp"

namespace rw {

// For callers without a preference: identical failures left unlogged after a logged one.
inline constexpr int DefaultMaxLogLines = 60;

// The first failure of a kind is logged, then one per maxLogLines + 1 identical ones in a row.
// Failures are identical when their texts are equal byte for byte; a success starts afresh.
// Not thread-safe: each user keeps its own.
class FailureThrottle {
 public:
  explicit FailureThrottle(int maxLogLines) : maxLogLines_(maxLogLines) {}
  // Records the outcome of one attempt; true when its error is to be logged.
  bool Report(const Status& outcome);
  // Whether the last outcome reported was a failure: a caller that says when a failure is over
  // asks before it reports the success.
  bool Failing() const noexcept { return previousError_.has_value(); }

 private:
  std::optional<Error> previousError_;
  int logCounter_ = 0;
  int maxLogLines_;
};

}  // namespace rw
