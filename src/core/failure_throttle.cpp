/*
 * Compares each failure's text with the last one's and counts the repeats held back.
 */
#include "core/failure_throttle.hpp"

namespace rw {

bool FailureThrottle::Report(const Status& outcome) {
  if (outcome) {
    previousError_.reset();  // recovery is silent
    logCounter_ = 0;
    return false;
  }
  const Error& err = outcome.error();
  // With a limit of 2, identical failures are logged at attempts 1, 4 and 7.
  if (previousError_ && previousError_->Text() == err.Text() && logCounter_ < maxLogLines_) {
    ++logCounter_;
    return false;
  }
  previousError_ = err;
  logCounter_ = 0;
  return true;
}

}  // namespace rw
