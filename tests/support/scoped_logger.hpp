#pragma once
// The process-wide logger is shared by every test of a process: ctest runs each test alone, but a
// developer runs a whole binary, where a test that left the logger changed would change what the
// later ones see. A test that changes its outputs, level or caller reporting holds a ScopedLogger,
// which puts the logger back as every test finds it (the initial standard-error output at info
// level, without caller reporting) when it goes, however the test ends.
#include "logging/log.hpp"
#include "logging/output.hpp"

namespace rw::testing {

class ScopedLogger {
 public:
  enum class Start { AsIs, Silent };

  // Silent: no output until the scope ends, for code whose warnings would only flood the test's output.
  explicit ScopedLogger(Start start = Start::AsIs) {
    if (start == Start::Silent) logging::ClearOutputs();
  }
  ~ScopedLogger() {
    logging::ResetLogger();
    logging::SetReportCaller(false);
  }
  ScopedLogger(const ScopedLogger&) = delete;
  ScopedLogger& operator=(const ScopedLogger&) = delete;
};

}  // namespace rw::testing
