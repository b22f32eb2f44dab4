#include "core/secret.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>

namespace rw {
namespace {

template <typename T>
concept Streamable = requires(std::ostream& os, const T& value) {
  os << value;
};

// A pass phrase reaches a log line or an error text only by someone calling Reveal().
static_assert(!Streamable<Secret>);
static_assert(!fmt::is_formattable<Secret>::value);
static_assert(!std::is_convertible_v<Secret, std::string_view>);
static_assert(!std::is_convertible_v<const char*, Secret>);

TEST(Secret, HoldsAnyBytes) {
  const std::string bytes("pass\0phrase", 11);
  const Secret cases[] = {Secret(bytes), Secret(std::string_view(bytes)), Secret(std::string(bytes))};
  for (const Secret& s : cases) {
    EXPECT_EQ(s.Reveal(), bytes);
    EXPECT_EQ(s.Size(), 11u);
    EXPECT_FALSE(s.Empty());
  }
  EXPECT_TRUE(Secret().Empty());
  EXPECT_TRUE(Secret("").Empty());
  EXPECT_EQ(Secret().Reveal(), "");
}

// The text a secret was built from is the last copy outside it; taking it wipes it.
TEST(Secret, TakingATextWipesIt) {
  for (std::string text : {std::string("short"), std::string(100, 'k')}) {
    const std::size_t size = text.size();
    const Secret s(std::move(text));
    EXPECT_EQ(s.Size(), size);
    EXPECT_EQ(text.size(), size);  // NOLINT(bugprone-use-after-move): wiped in place, not moved from
    EXPECT_EQ(text, std::string(size, '\0'));
  }
}

TEST(Secret, CopiesAreIndependentAndMovesEmptyTheSource) {
  Secret original("auth-phrase");
  Secret copy = original;
  copy = Secret("other");
  EXPECT_EQ(original.Reveal(), "auth-phrase");

  Secret assigned;
  assigned = original;
  EXPECT_EQ(assigned.Reveal(), "auth-phrase");
  assigned = assigned;  // NOLINT(misc-redundant-expression): self-assignment keeps the bytes
  EXPECT_EQ(assigned.Reveal(), "auth-phrase");

  Secret moved = std::move(original);
  EXPECT_EQ(moved.Reveal(), "auth-phrase");
  EXPECT_TRUE(original.Empty());  // NOLINT(bugprone-use-after-move)

  moved = Secret("replaced");
  EXPECT_EQ(moved.Reveal(), "replaced");
}

}  // namespace
}  // namespace rw
