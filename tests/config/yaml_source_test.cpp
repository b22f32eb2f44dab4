/*
 * Checks how YAML text becomes a Node tree: what is accepted as a document, how merge keys and
 * aliases are resolved, and which limits stop input that would grow or nest without bound. The
 * tests hand text to ParseYaml, then inspect the tree through Find, At or TextAt, or look for a
 * fragment of the error text. Some inputs come from fixture files, and warnings are observed
 * through LogCapture.
 */
#include "config/detail/yaml_source.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>

#include "support/alias_bomb.hpp"
#include "support/log_capture.hpp"
#include "support/source_files.hpp"

namespace rw::config {
namespace {

using ::testing::HasSubstr;

// A null top level, such as "~" or a bare "---", becomes an empty map, so a caller can look up
// keys without a special case.
TEST(YamlSource, EmptyDocumentsAreEmptyMaps) {
  for (const char* text : {"", "# only a comment\n", "---\n", "~\n"}) {
    Result<Node> tree = ParseYaml(text, "test.yml");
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
      {"a: &a {k: 1}\nb: {<<: 5}\n", "line 2: the value of a merge key must be a mapping or a list of mappings"},
      {"a: &a {k: 1}\nb:\n  <<: [*a, x]\n", "line 3: the value of a merge key must be a mapping"},
      {"s: &s text\nb:\n  <<: *s\n", "line 3: the value of a merge key must be a mapping"},
      {"a: &a {k: 1}\nb:\n  <<: *a\n  <<: *a\n", "line 4: mapping key \"<<\" already defined at line 3"},
      {"a: &a {k: 1, <<: *a}\n", "merge keys nested deeper than 64 levels"},
      // yaml-cpp's parser reports endless empty documents after the first here without reading on.
      {"[],x\n", "line 1: the top level must be a mapping"},
      {"service:\n  port: 1\n  snmp: {}\n  port: 2\n", "line 4: mapping key \"port\" already defined at line 2"},
      {"a: [1, 2\n", "line"},
      {"? [a, b]\n: 1\n", "a mapping key must be a scalar"},
  };
  for (const Case& c : cases) {
    Result<Node> tree = ParseYaml(c.text, "test.yml");
    ASSERT_FALSE(tree) << c.text;
    EXPECT_THAT(tree.error().Text(), HasSubstr(c.error)) << c.text;
  }
}

TEST(YamlSource, ScalarsRememberWhetherTheyWereQuoted) {
  Result<Node> tree = ParseYaml("a: 30\nb: \"30\"\nc: '30'\n1: numeric key\nd:\ne: [x, 2]\n", "test.yml");
  ASSERT_TRUE(tree) << tree.error().Text();
  EXPECT_TRUE(tree->Find("a")->plain);
  EXPECT_FALSE(tree->Find("b")->plain);
  EXPECT_FALSE(tree->Find("c")->plain);
  EXPECT_EQ(tree->Find("1")->text, "numeric key");
  // A key without a value is present but null, so Find returns a node and not a null pointer.
  EXPECT_TRUE(tree->Find("d")->IsNull());
  ASSERT_EQ(tree->Find("e")->kind, Node::Kind::List);
  EXPECT_EQ(tree->Find("e")->children[1].text, "2");
}

::testing::AssertionResult ReadFixture(const std::string& name, std::string& text) {
  return testing::ReadFile(testing::SourcePath("tests/config/testdata/" + name), text);
}

// The node at `path` below `tree`, or null.
const Node* At(const Node& tree, std::initializer_list<std::string_view> path) {
  // The result points into "tree" and is valid only while that lives.
  const Node* node = &tree;
  for (std::string_view key : path) {
    node = node->Find(key);
    if (node == nullptr) return nullptr;
  }
  return node;
}

// The marker turns a missing key into a readable mismatch instead of a null dereference, and keeps
// it apart from empty text.
std::string TextAt(const Node& tree, std::initializer_list<std::string_view> path) {
  const Node* node = At(tree, path);
  return node != nullptr ? node->text : "<absent>";
}

TEST(YamlSource, MergeKeysResolveAsYamlDefinesThem) {
  std::string text;
  ASSERT_TRUE(ReadFixture("merge_keys.yml", text));
  Result<Node> tree = ParseYaml(text, "merge_keys.yml");
  ASSERT_TRUE(tree) << tree.error().Text();
  const Node& root = *tree;
  EXPECT_EQ(TextAt(root, {"service", "fleet_file"}), "/etc/zarn/fleet.yml") << "one alias";
  EXPECT_EQ(TextAt(root, {"service", "port"}), "8080") << "the written key wins";
  EXPECT_EQ(TextAt(root, {"service", "snmp", "timeout"}), "2s") << "the written key wins over a list";
  EXPECT_EQ(TextAt(root, {"service", "snmp", "interval"}), "30s");
  EXPECT_EQ(TextAt(root, {"service", "snmp", "user"}), "monitor") << "the earlier alias wins";
  EXPECT_EQ(TextAt(root, {"service", "snmp", "security_level"}), "authPriv") << "over a later one's own merge";
  EXPECT_EQ(TextAt(root, {"service", "snmp", "auth_protocol"}), "SHA");
  EXPECT_EQ(TextAt(root, {"service", "snmp", "community"}), "from-base") << "nested merge";
  // Ends the test here if the key is missing, because the last check dereferences the same lookup.
  ASSERT_NE(At(root, {"service", "snmp", "timeout"}), nullptr);
  EXPECT_EQ(At(root, {"service", "<<"}), nullptr) << "the merge key itself is no key";
  EXPECT_TRUE(At(root, {"service", "snmp", "timeout"})->plain);
}

TEST(YamlSource, QuotedMergeKeyIsAnOrdinaryKey) {
  // Only a plain "<<" merges: here "k" lands under b's key "<<" and not in b itself.
  Result<Node> tree = ParseYaml("a: &a {k: 1}\nb: {\"<<\": *a}\n", "test.yml");
  ASSERT_TRUE(tree) << tree.error().Text();
  EXPECT_EQ(TextAt(*tree, {"b", "<<", "k"}), "1");
  EXPECT_EQ(tree->Find("b")->Find("k"), nullptr);
}

TEST(YamlSource, TrailingDocumentIsReadAsTheFirstWithOneWarning) {
  struct Case {
    const char* file;
    std::string text;
  };
  std::string trailing;
  ASSERT_TRUE(ReadFixture("trailing_document.yml", trailing));
  const Case cases[] = {
      {"trailing_document.yml", trailing},
      // A single-document reader never looks at what follows the first document.
      {"broken_second_document.yml", "service:\n  port: 8080\n---\nb: [\n"},
  };
  for (const Case& c : cases) {
    // A new capture for each case starts the counts at zero; it must exist before ParseYaml runs
    // to see the warning.
    testing::LogCapture log;
    Result<Node> tree = ParseYaml(c.text, c.file);
    ASSERT_TRUE(tree) << tree.error().Text();
    EXPECT_EQ(TextAt(*tree, {"service", "port"}), "8080");
    EXPECT_EQ(log.Count("more than one YAML document; only the first is read"), 1u) << log.Text();
    EXPECT_EQ(log.Count(c.file), 1u) << log.Text();
  }
  testing::LogCapture log;
  ASSERT_TRUE(ParseYaml("a: 1\n...\n", "end-marker.yml"));
  EXPECT_EQ(log.Text(), "") << "a document end marker alone is one document";
}

TEST(YamlSource, AliasBombsEndAsAnError) {
  // Ten levels of ten aliases each stand for 10^10 mappings; through merge keys or plain values.
  for (const char* link : {"<<: [{0}]", "v: [{0}]"}) {
    std::string text = "l0: &l0 {k: 1}\n";
    // With the merge link, level 1 reads "l1: &l1 {k1: 1, <<: [*l0, *l0, ...]}" with ten aliases.
    // Each further level points ten times at the one before, so the text grows by one line while
    // what it stands for grows tenfold.
    for (int level = 1; level <= 10; ++level) {
      std::string aliases;
      for (int i = 0; i < 10; ++i) aliases += (i ? ", *l" : "*l") + std::to_string(level - 1);
      std::string body = link;
      // Both links contain "{0}", so find always has a match to replace.
      body.replace(body.find("{0}"), 3, aliases);
      text += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " {k" + std::to_string(level) + ": 1, " +
              body + "}\n";
    }
    Result<Node> tree = ParseYaml(text, "bomb.yml");
    ASSERT_FALSE(tree) << link;
    EXPECT_THAT(tree.error().Text(), HasSubstr("aliases expand the document beyond what its size allows"));
  }
}

TEST(YamlSource, DeepNestingIsAnErrorNotACrash) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += std::string(static_cast<std::size_t>(i) * 2, ' ') + "k:\n";
  text += std::string(200, ' ') + "k: 1\n";
  EXPECT_FALSE(ParseYaml(text, "test.yml"));
}

// Aliases share one node in the parser; a copy of the document would multiply it without end.
TEST(YamlSource, AliasesThatMultiplyTheDocumentAreAnError) {
  // The second text contains itself, so following its aliases never reaches an end; the depth
  // limit is what stops it.
  const std::pair<std::string, const char*> cases[] = {
      {testing::AliasBomb(), "aliases expand the document beyond what its size allows"},
      {"a: &a [*a, *a]\n", "nesting deeper than 64 levels"},
  };
  for (const auto& [text, error] : cases) {
    Result<Node> tree = ParseYaml(text, "bomb.yml");
    ASSERT_FALSE(tree) << text;
    EXPECT_THAT(tree.error().Text(), HasSubstr(error));
  }
  Result<Node> modest = ParseYaml(testing::AliasBomb(3, 10), "modest.yml");  // 1,000 scalars: an ordinary reuse
  ASSERT_TRUE(modest) << modest.error().Text();
  // An accepted alias is expanded in place, not dropped: "l2" has all ten entries.
  EXPECT_EQ(modest->Find("l2")->children.size(), 10u);
}

}  // namespace
}  // namespace rw::config
