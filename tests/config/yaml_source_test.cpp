#include "config/yaml_source.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>

#include "support/alias_bomb.hpp"

namespace rw::config {
namespace {

using ::testing::HasSubstr;

TEST(YamlSource, EmptyDocumentsAreEmptyMaps) {
  for (const char* text : {"", "# only a comment\n", "---\n", "~\n"}) {
    Result<Node> tree = ParseYaml(text);
    ASSERT_TRUE(tree) << text << ": " << tree.error().Text();
    EXPECT_TRUE(tree->IsMap());
    EXPECT_TRUE(tree->children.empty());
  }
}

TEST(YamlSource, RefusesWhatIsNotOneMapping) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"- a\n- b\n", "line 1: the top level must be a mapping"},
      {"plain text\n", "the top level must be a mapping"},
      {"a: 1\n---\nb: 2\n", "line 2: expected one document, found 2"},
      // yaml-cpp's parser reports endless empty documents here without reading on.
      {"[],x\n", "expected one document, found 16 or more"},
      {"service:\n  port: 1\n  snmp: {}\n  port: 2\n", "line 4: mapping key \"port\" already defined at line 2"},
      {"a: [1, 2\n", "line"},
      {"? [a, b]\n: 1\n", "a mapping key must be a scalar"},
  };
  for (const Case& c : cases) {
    Result<Node> tree = ParseYaml(c.text);
    ASSERT_FALSE(tree) << c.text;
    EXPECT_THAT(tree.error().Text(), HasSubstr(c.error)) << c.text;
  }
}

TEST(YamlSource, ScalarsRememberWhetherTheyWereQuoted) {
  Result<Node> tree = ParseYaml("a: 30\nb: \"30\"\nc: '30'\n1: numeric key\nd:\ne: [x, 2]\n");
  ASSERT_TRUE(tree) << tree.error().Text();
  EXPECT_TRUE(tree->Find("a")->plain);
  EXPECT_FALSE(tree->Find("b")->plain);
  EXPECT_FALSE(tree->Find("c")->plain);
  EXPECT_EQ(tree->Find("1")->text, "numeric key");
  EXPECT_TRUE(tree->Find("d")->IsNull());
  ASSERT_EQ(tree->Find("e")->kind, Node::Kind::List);
  EXPECT_EQ(tree->Find("e")->children[1].text, "2");
}

TEST(YamlSource, DeepNestingIsAnErrorNotACrash) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += std::string(static_cast<std::size_t>(i) * 2, ' ') + "k:\n";
  text += std::string(200, ' ') + "k: 1\n";
  EXPECT_FALSE(ParseYaml(text));
}

// Aliases share one node in the parser; a copy of the document would multiply it without end.
TEST(YamlSource, AliasesThatMultiplyTheDocumentAreAnError) {
  const std::pair<std::string, const char*> cases[] = {
      {testing::AliasBomb(), "yaml: the document expands to more than 100000 nodes through its aliases"},
      {"a: &a [*a, *a]\n", "yaml: the document nests deeper than 256 levels"},
  };
  for (const auto& [text, error] : cases) {
    Result<Node> tree = ParseYaml(text);
    ASSERT_FALSE(tree) << text;
    EXPECT_EQ(tree.error().Text(), error);
  }
  Result<Node> modest = ParseYaml(testing::AliasBomb(3, 10));  // 1,000 scalars: an ordinary reuse
  ASSERT_TRUE(modest) << modest.error().Text();
  EXPECT_EQ(modest->Find("l2")->children.size(), 10u);
}

}  // namespace
}  // namespace rw::config
