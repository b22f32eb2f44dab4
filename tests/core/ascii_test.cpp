#include "core/ascii.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "core/errno_text.hpp"

namespace rw {
namespace {

TEST(Ascii, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(EqualFoldAscii("Content-Type", "content-TYPE"));
  EXPECT_FALSE(EqualFoldAscii("Content-Type", "Content-Typ"));
  EXPECT_FALSE(EqualFoldAscii("@", "`"));                // 0x40 and 0x60 differ only in the case bit
  EXPECT_FALSE(EqualFoldAscii("\xc3\x9c", "\xc3\xbc"));  // Ü and ü: not ASCII, not folded
  EXPECT_EQ(ToUpperAscii('z'), 'Z');
  EXPECT_EQ(ToLowerAscii('['), '[');
}

TEST(Ascii, LowerFirstTouchesOnlyTheFirstLetter) {
  EXPECT_EQ(LowerFirst("Address already in use"), "address already in use");
  EXPECT_EQ(LowerFirst("ABC"), "aBC");
  EXPECT_EQ(LowerFirst(""), "");
  EXPECT_EQ(LowerFirst(ErrnoText(ENOENT)), "no such file or directory");
}

}  // namespace
}  // namespace rw
