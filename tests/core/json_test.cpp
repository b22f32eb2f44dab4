#include "core/json.hpp"

#include <gtest/gtest.h>

namespace rw {
namespace {

TEST(JsonString, StandardEscapesAndHtmlCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"<a href=\"x\">&</a>", "\"\\u003ca href=\\\"x\\\"\\u003e\\u0026\\u003c/a\\u003e\""},
      {"tab\tnl\ncr\rback\\", "\"tab\\tnl\\ncr\\rback\\\\\""},
      {std::string("\0\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", "\"bad\\ufffd\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
      {"\xe2\x80\xa9\x7f", "\"\\u2029\x7f\""},
      {"\b\f", "\"\\b\\f\""},                // the short escapes, as for \n and \t
      {"\xe2\x82!", "\"\\ufffd\\ufffd!\""},  // a cut sequence: one \ufffd per byte
  };
  for (const Case& c : cases) {
    std::string out;
    AppendJsonString(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

}  // namespace
}  // namespace rw
