#include "http/detail/target.hpp"

#include <gtest/gtest.h>

namespace rw::http {
namespace {

TEST(Target, PathThatRoutesMatch) {
  struct Case {
    std::string_view target, path, query;
  };
  const Case cases[] = {
      {"/livez", "/livez", ""},
      {"/livez?verbose=1&x", "/livez", "verbose=1&x"},
      {"/live%7A", "/live%7A", ""},  // needless escape: the escaped form is matched
      {"/a%2Fb", "/a%2Fb", ""},      // an escaped slash stays one segment
      {"/a%20b", "/a b", ""},        // canonical escape: the decoded path is matched
      {"/a%20b?q=%zz", "/a b", "q=%zz"},
      {"http://example.test:8080/metrics?x", "/metrics", "x"},
      {"http://example.test", "", ""},
      {"*", "*", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto t = ParseTarget(c.target);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->path, c.path);
    EXPECT_EQ(t->query, c.query);
  }
}

TEST(Target, MalformedTargets) {
  for (std::string_view target : {"", "livez", "/%zz", "/a%4", "/a%", "://x/y", "1http://x/"}) {
    SCOPED_TRACE(target);
    EXPECT_FALSE(ParseTarget(target).has_value());
  }
}

}  // namespace
}  // namespace rw::http
