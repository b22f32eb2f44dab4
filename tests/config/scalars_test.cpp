/*
 * Checks how a scalar's text turns into an integer, boolean, string or duration. The Plain and
 * Quoted helpers build nodes that differ only in the flag for unquoted text, because the same
 * characters may convert differently: a plain 30 is a duration, a quoted one is not. A failed
 * conversion comes back as an empty or error result, so the tests dereference only where they
 * expect success.
 */
#include "config/scalars.hpp"

#include <gtest/gtest.h>

namespace rw::config {
namespace {

using namespace std::chrono_literals;

Node Plain(std::string text) { return Node::Text(std::move(text), true); }
Node Quoted(std::string text) { return Node::Text(std::move(text), false); }

TEST(Scalars, IntegersInEveryBase) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> value;
  };
  // The limits of the 64-bit range are accepted and one past the upper limit is refused. "08"
  // fails because the leading zero selects octal, where 8 is no digit.
  const Case cases[] = {
      {"42", 42},
      {"-42", -42},
      {"+7", 7},
      {"0x1F", 31},
      {"0X1f", 31},
      {"0o17", 15},
      {"017", 15},
      {"0b101", 5},
      {"0", 0},
      {"-0x10", -16},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"08", std::nullopt},
      {"0x", std::nullopt},
      {"12a", std::nullopt},
      {" 1", std::nullopt},
      {"1.5", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseSignedInteger(c.text), c.value) << c.text;
  // Empty text counts as zero here and as false in the Booleans test, but it is no duration.
  EXPECT_EQ(*ScalarToSigned(Quoted("")), 0);
  EXPECT_FALSE(ScalarToSigned(Quoted("letters")));
  EXPECT_FALSE(ScalarToSigned(Node::Map()));
}

// Plain YAML numbers may group digits with "_"; texts (quoted, environment) keep the plain rules;
// the fleet file's YAML forms read a leading zero as decimal.
TEST(Scalars, IntegerSpellingsBySyntax) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> text_, plain, yaml;
  };
  const std::nullopt_t no = std::nullopt;
  // An underscore needs a digit on both sides, and a leading 0 counts as one: "0_17" can be
  // accepted while "0x_1" is not. Only the leading-zero rule separates the last two columns, so
  // "0_17" is octal 15 or decimal 17; the explicit "0o17" is 15 in all three.
  const Case cases[] = {
      {"1_000", no, 1000, 1000}, {"-0x7f_ff", no, -32767, -32767},
      {"0b1_0", no, 2, 2},       {"017", 15, 15, 17},
      {"0_17", no, 15, 17},      {"08", no, no, 8},
      {"0o17", 15, 15, 15},      {"_1", no, no, no},
      {"1_", no, no, no},        {"1__0", no, no, no},
      {"0x_1", no, no, no},      {"+_1", no, no, no},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseSignedInteger(c.text, kTextIntegers), c.text_) << c.text;
    EXPECT_EQ(ParseSignedInteger(c.text, kPlainConfigIntegers), c.plain) << c.text;
    EXPECT_EQ(ParseSignedInteger(c.text, kYamlIntegers), c.yaml) << c.text;
  }
  // Range is reported for well-formed digits that do not fit, with or without underscores; a stray
  // letter is Syntax.
  EXPECT_EQ(ParseInteger("99999999999999999999", kYamlIntegers), std::unexpected(IntegerFault::Range));
  EXPECT_EQ(ParseInteger("9999_9999_9999_9999_9999", kYamlIntegers), std::unexpected(IntegerFault::Range));
  EXPECT_EQ(ParseInteger("9x", kYamlIntegers), std::unexpected(IntegerFault::Syntax));
  // In the service configuration: plain numbers take "_", quoted ones do not.
  EXPECT_EQ(*ScalarToSigned(Plain("9_100")), 9100);
  EXPECT_FALSE(ScalarToSigned(Quoted("9_100")));
  EXPECT_EQ(*ScalarToUnsigned(Plain("0x1_0")), 16u);
  EXPECT_EQ(*ScalarToDuration(Plain("1_000")), 1000ns);
  EXPECT_EQ(*ScalarToText(Plain("1_000")), "1000");
  EXPECT_EQ(*ScalarToText(Quoted("1_000")), "1_000");
}

TEST(Scalars, Booleans) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(*ScalarToBool(Quoted(t))) << t;
  for (const char* t : {"0", "f", "F", "FALSE", "false", "False", ""}) EXPECT_FALSE(*ScalarToBool(Quoted(t))) << t;
  for (const char* t : {"yes", "on", "tRUE", "2"}) EXPECT_FALSE(ScalarToBool(Plain(t))) << t;
}

TEST(Scalars, TextFromNumbersAndBooleans) {
  struct Case {
    Node node;
    std::string text;
  };
  // Plain scalars are read as a boolean or number first and printed from that value, so 0x10
  // becomes 16 and 1.50 becomes 1.5. Quoted text passes unchanged, as does a plain "yes", which is
  // no boolean here.
  const Case cases[] = {
      {Plain("true"), "1"},     {Plain("False"), "0"},    {Plain("0x10"), "16"},
      {Plain("42"), "42"},      {Plain("1.50"), "1.5"},   {Plain("hello"), "hello"},
      {Quoted("true"), "true"}, {Quoted("0x10"), "0x10"}, {Plain("yes"), "yes"},
  };
  for (const Case& c : cases) EXPECT_EQ(*ScalarToText(c.node), c.text) << c.node.text;
}

TEST(Scalars, Durations) {
  EXPECT_EQ(*ScalarToDuration(Plain("30s")), 30s);
  EXPECT_EQ(*ScalarToDuration(Quoted("30s")), 30s);
  EXPECT_EQ(*ScalarToDuration(Plain("1m30s")), 90s);
  EXPECT_EQ(*ScalarToDuration(Plain("30")), 30ns);  // a plain YAML integer counts nanoseconds
  // Zero passes without a unit, unlike the 30 below.
  EXPECT_EQ(*ScalarToDuration(Quoted("0")), 0ns);
  EXPECT_FALSE(ScalarToDuration(Quoted("30")));  // a text needs its unit
  EXPECT_FALSE(ScalarToDuration(Quoted("")));
  EXPECT_FALSE(ScalarToDuration(Plain("1.5")));
}

}  // namespace
}  // namespace rw::config
