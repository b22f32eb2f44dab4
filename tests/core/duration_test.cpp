/*
 * Checks the duration syntax in both directions: ParseDuration turns a text into nanoseconds or
 * into an error whose exact wording is compared, and FormatDuration turns nanoseconds into the
 * short text. Parsing runs from tables, and the input is printed when a row fails.
 */
#include "core/duration.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace rw {
namespace {

struct Good {
  const char* text;
  std::chrono::nanoseconds want;
};

TEST(ParseDuration, AcceptsTheDurationSyntax) {
  // The last two rows are the ends of the signed 64-bit nanosecond range. The negative end lies
  // one nanosecond further from zero, so ...808s passes here with a minus sign and is refused
  // without one in the table below.
  const Good cases[] = {
      {"0", 0ns},
      {"+0", 0ns},
      {"-0", 0ns},
      {"30s", 30s},
      {"1m30s", 90s},
      {"1.5h", 90min},
      {"-1.5h", -90min},
      {"+5ms", 5ms},
      {".5s", 500ms},
      {"5.s", 5s},
      {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
      {"3\u00b5s", 3us},
      {"3\u03bcs", 3us},
      {"0.000000001s", 1ns},
      {"2562047h47m16.854775807s", std::chrono::nanoseconds(INT64_MAX)},
      {"-2562047h47m16.854775808s", std::chrono::nanoseconds(INT64_MIN)},
  };
  for (const Good& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseDuration, RefusesOtherTexts) {
  // In "1 s" the blank counts as part of the unit, hence the quoted " s".
  const std::pair<const char*, const char*> cases[] = {
      {"", "time: invalid duration \"\""},
      {"30", "time: missing unit in duration \"30\""},
      {"-", "time: invalid duration \"-\""},
      {"s", "time: invalid duration \"s\""},
      {".s", "time: invalid duration \".s\""},
      {"1d", "time: unknown unit \"d\" in duration \"1d\""},
      {"1 s", "time: unknown unit \" s\" in duration \"1 s\""},
      {"2562047h47m16.854775808s", "time: invalid duration \"2562047h47m16.854775808s\""},
      {"99999999999999999999s", "time: invalid duration \"99999999999999999999s\""},
  };
  for (const auto& [text, message] : cases) {
    auto got = ParseDuration(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().Text(), message);
  }
}

// Below one second the unit shrinks (250ms); from one hour up, zero minutes and seconds are still
// written (2h0m0s).
TEST(FormatDuration, ShortForms) {
  EXPECT_EQ(FormatDuration(0ns), "0s");
  EXPECT_EQ(FormatDuration(90s), "1m30s");
  EXPECT_EQ(FormatDuration(1500ms), "1.5s");
  EXPECT_EQ(FormatDuration(250ms), "250ms");
  EXPECT_EQ(FormatDuration(2h), "2h0m0s");
  EXPECT_EQ(FormatDuration(-5s), "-5s");
}

}  // namespace
}  // namespace rw
