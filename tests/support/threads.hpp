#pragma once
// The threads of this process, as the kernel lists them: what a thread pool has started shows here
// the moment it starts, whatever the new thread has done so far.
#include <cstddef>
#include <filesystem>

namespace rw::testing {

inline std::size_t ThreadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

}  // namespace rw::testing
