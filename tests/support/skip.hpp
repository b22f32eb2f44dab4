#pragma once
// What a C++ test does when the machine lacks what its check needs (a tool, a peer): outside CI it
// is reported skipped (ctest reads GoogleTest's "[  SKIPPED ]" line); with CI=true, where every
// check must run, it fails and says what is missing. tests/support/skips.py and skip.sh do the same
// for Python and shell.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace rw::testing {

inline bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace rw::testing

// Ends the test unless `available`: skipped outside CI, failed with CI=true; `what` names what is
// missing. Only where GTEST_SKIP may stand: in a test body or a function returning void.
#define RW_REQUIRE(available, what)                                                \
  if (available) {                                                                 \
  } else if (::rw::testing::InCi())                                                \
    FAIL() << "cannot run here: " << (what) << " (CI=true: every check must run)"; \
  else                                                                             \
    GTEST_SKIP() << (what)
