/*
 * Checks that ToValidUTF8 keeps well-formed UTF-8 byte for byte and puts one replacement character
 * in place of a whole run of invalid bytes.
 */
#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace rw {
namespace {

TEST(ToValidUTF8, ReplacesEachInvalidRunOnce) {
  struct Case {
    std::string in, out;
  };
  // U+FFFD in UTF-8. Three stray 0x80 bytes between a and z give one of these, not three.
  const std::string r = "\xEF\xBF\xBD";
  for (const Case& c : std::vector<Case>{
           {"plain", "plain"},
           {"gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"},
           {"\xF0\x9F\x9A\x86 train", "\xF0\x9F\x9A\x86 train"},
           {"a\x80\x80\x80z", "a" + r + "z"},
           {"\xC0\x80", r},             // overlong NUL
           {"\xED\xA0\x80x", r + "x"},  // surrogate
           {"\xF4\x90\x80\x80", r},     // above U+10FFFF
           {"\xE2\x82", r},             // cut short at the end
           {"\xE2\x82x\xE2\x82\xAC", r + "x\xE2\x82\xAC"},
           {"\xff"
            "a\xff",
            r + "a" + r},
       }) {
    EXPECT_EQ(ToValidUTF8(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace rw
