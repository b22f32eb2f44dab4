#pragma once
// Deadline loops: a test that waits for something the machine does in its own time asks again and
// again until it holds, so a busy machine only makes the test slower, never wrong; the limit is
// there only so that a broken build ends instead of hanging.
#include <chrono>
#include <thread>

namespace rw::testing {

// Longer than any honest wait on a loaded machine, sanitizers included.
inline constexpr std::chrono::seconds kPatience{30};

// Whether `done()` holds within `limit`, asked every few milliseconds.
template <class Done>
bool Eventually(Done&& done, std::chrono::milliseconds limit = kPatience) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace rw::testing
