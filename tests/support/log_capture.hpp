#pragma once
// Collects what the process logger writes while the object lives (standard output and standard
// error), so tests can look for the lines a piece of code logged.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace rw::testing {

class LogCapture {
 public:
  LogCapture() {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
  }
  ~LogCapture() { Text(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Ends the capture (once) and gives everything written.
  const std::string& Text() {
    if (!done_) {
      done_ = true;
      text_ = ::testing::internal::GetCapturedStdout();
      text_ += ::testing::internal::GetCapturedStderr();
    }
    return text_;
  }

  std::size_t Count(std::string_view needle) {
    const std::string& text = Text();
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
  }

 private:
  bool done_ = false;
  std::string text_;
};

}  // namespace rw::testing
