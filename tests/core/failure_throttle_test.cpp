#include "core/failure_throttle.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rw {
namespace {

TEST(FailureThrottle, LogsTheFirstThenOnePerMaxPlusOneIdenticalFailures) {
  struct Case {
    const char* outcomes;  // one letter per run: '.' success, other letters the error text
    int maxLogLines;
    const char* logged;  // 'x' where a line is written
  };
  for (const Case& c : std::vector<Case>{
           {"EEEEEEE", 2, "x--x--x"},
           {"EFE", 2, "xxx"},
           {"E.E", 2, "x-x"},
           {"EEEE", 0, "xxxx"},
           {"EEEE", -1, "xxxx"},
           {"..E", 5, "--x"},
           {"EEFFEE", 1, "x-x-x-"},
       }) {
    FailureThrottle throttle(c.maxLogLines);
    std::string logged;
    for (const char* o = c.outcomes; *o != '\0'; ++o) {
      // A fresh error each time: identity plays no part, only the text.
      Status outcome = *o == '.' ? Status{} : Status(Fail(Error(std::string(1, *o))));
      logged.push_back(throttle.Report(outcome) ? 'x' : '-');
      EXPECT_EQ(throttle.Failing(), *o != '.') << "the last outcome, for a line when a failure is over";
    }
    EXPECT_EQ(logged, c.logged) << c.outcomes << " max " << c.maxLogLines;
  }
}

}  // namespace
}  // namespace rw
