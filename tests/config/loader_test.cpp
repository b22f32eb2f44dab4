/*
 * Checks how configuration is layered and decoded into structs. Load builds one tree from
 * in-memory files, prefixed environment variables and mapped variables, then decodes it into a new
 * Root; LoadOne is the short form for a single file. The Describe overloads tie keys to members
 * and so decide what the decoder can set. A failure of either stage ends up in Loaded::status, so
 * the decoded values count only when that is good. The last test goes through LoadInto and real
 * files instead.
 */
#include "config/loader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

namespace rw::config {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

struct Limits {
  std::int64_t Port = 0;
  bool Enabled = false;
};
// The key strings, not the member names, are what a source must spell.
template <typename F>
void Describe(F& f, Limits& c) {
  f.Field("port", c.Port);
  f.Field("enabled", c.Enabled);
}

struct Item {
  std::string Name;
  std::optional<std::int64_t> Size;
};
template <typename F>
void Describe(F& f, Item& c) {
  f.Field("name", c.Name);
  f.Field("size", c.Size);
}

struct Section {
  std::chrono::nanoseconds Interval{0};
  std::string User;
  std::string Pass;
  // Holds at most 65535, so 70000 parses as an integer but fails as out of range.
  std::uint16_t Small = 0;
  std::string Untouched = "kept";  // not described: no source may set it
};
template <typename F>
void Describe(F& f, Section& c) {
  f.Field("interval", c.Interval);
  f.Field("user", c.User);
  f.Field("pass", c.Pass);
  f.Field("small", c.Small);
}

// Holds sections in three ways: Inner exists in each Root, while Maybe and Pointer stay empty
// until their key supplies a section.
struct Root {
  std::int64_t Port = 0;
  std::string FleetFile = "default";
  Section Inner;
  std::optional<Limits> Maybe;
  std::unique_ptr<Limits> Pointer;
  std::vector<Item> Items;
};
template <typename F>
void Describe(F& f, Root& c) {
  f.Field("port", c.Port);
  f.Field("fleet_file", c.FleetFile);
  f.Field("inner", c.Inner);
  f.Field("maybe", c.Maybe);
  f.Field("pointer", c.Pointer);
  f.Field("items", c.Items);
}

// Files served from memory, as a caller with its own file tree would.
class MemoryFiles : public FileSystem {
 public:
  explicit MemoryFiles(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  Result<std::string> ReadFile(const std::string& path) const override {
    const auto it = files_.find(path);
    // FileFailures compares this text literally, so the two must change together.
    if (it == files_.end()) return Fail(Error("open " + path + ": file does not exist"));
    return it->second;
  }

 private:
  std::map<std::string, std::string> files_;
};

// Loads `files` (in order) with `environment` and `mapping` into a fresh Root.
struct Loaded {
  Status status;
  Root root;
};
// "order" lists the paths to read; it is separate from "files" because a map sorts its keys and
// because a test may name a path that does not exist. A null "mapping" means no mapped variables.
// When the tree cannot be built, decoding is skipped and "root" keeps its defaults.
Loaded Load(std::map<std::string, std::string> files, std::vector<std::string> order,
            std::vector<std::string_view> environment = {}, const EnvMapping* mapping = nullptr) {
  MemoryFiles fs(std::move(files));
  Loaded out;
  Result<Node> tree = BuildTree("railwarden", &fs, order, mapping, environment);
  if (!tree) {
    out.status = Fail(tree.error());
    return out;
  }
  out.status = Decode(*tree, out.root);
  return out;
}

Loaded LoadOne(std::string yaml, std::vector<std::string_view> environment = {}, const EnvMapping* mapping = nullptr) {
  return Load({{"a.yml", std::move(yaml)}}, {"a.yml"}, std::move(environment), mapping);
}

TEST(Loader, DecodesEveryKindOfField) {
  // The quoted "0x1F90" still decodes as an integer, 8080. A leading zero means octal, so 017 is
  // 15, and an unquoted true reaches a string member as "1".
  const Loaded l = LoadOne(R"(
port: "0x1F90"
inner:
  interval: 1m30s
  user: 42
  pass: true
  small: 017
pointer: {port: 1}
items:
  - name: a
    size: 3
  - name: b
unknown_key: ignored
)");
  ASSERT_TRUE(l.status) << l.status.error().Text();
  EXPECT_EQ(l.root.Port, 8080);
  EXPECT_EQ(l.root.FleetFile, "default");  // absent keys keep the caller's value
  EXPECT_EQ(l.root.Inner.Interval, 90s);
  EXPECT_EQ(l.root.Inner.User, "42");
  EXPECT_EQ(l.root.Inner.Pass, "1");
  EXPECT_EQ(l.root.Inner.Small, 15);
  EXPECT_EQ(l.root.Inner.Untouched, "kept");
  EXPECT_FALSE(l.root.Maybe.has_value());  // a section exists only when its key is present
  ASSERT_NE(l.root.Pointer, nullptr);
  EXPECT_EQ(l.root.Pointer->Port, 1);
  ASSERT_EQ(l.root.Items.size(), 2u);
  EXPECT_EQ(l.root.Items[0].Size, 3);
  EXPECT_FALSE(l.root.Items[1].Size.has_value());
}

// "{}" is a map without keys and creates the section; a key with no value is null and leaves the
// optional empty.
TEST(Loader, EmptySectionExistsNullSectionDoesNot) {
  EXPECT_TRUE(LoadOne("maybe: {}\n").root.Maybe.has_value());
  EXPECT_FALSE(LoadOne("maybe:\n").root.Maybe.has_value());
}

TEST(Loader, KeysFallBackToCaseInsensitiveMatch) {
  const Loaded l = LoadOne("Inner:\n  USER: x\nPort: 5\nport: 6\n");
  ASSERT_TRUE(l.status);
  EXPECT_EQ(l.root.Inner.User, "x");
  EXPECT_EQ(l.root.Port, 6);  // an exact match wins
}

TEST(Loader, DecodingErrorsNameTheKeyPath) {
  struct Case {
    std::string yaml;
    std::string error;
  };
  // Nested keys are joined with dots and list entries carry their index, so a message leads
  // straight to the faulty value.
  const Case cases[] = {
      {"port: letters\n", "decoding 'port': cannot parse \"letters\" as an integer"},
      {"inner: {interval: \"30\"}\n", "decoding 'inner.interval': time: missing unit in duration \"30\""},
      {"inner: {small: 70000}\n", "decoding 'inner.small': value out of range"},
      {"items: [{size: x}]\n", "decoding 'items[0].size'"},
      {"inner: text\n", "decoding 'inner': expected a map, got a scalar"},
      {"items: {a: 1}\n", "decoding 'items': expected a list, got a map"},
      {"maybe: {enabled: yes}\n", "decoding 'maybe.enabled': cannot parse \"yes\" as a boolean"},
  };
  for (const Case& c : cases) {
    const Loaded l = LoadOne(c.yaml);
    ASSERT_FALSE(l.status) << c.yaml;
    EXPECT_THAT(l.status.error().Text(), HasSubstr(c.error)) << c.yaml;
  }
}

TEST(Loader, DurationIntegerIsNanosecondsButEnvTextNeedsAUnit) {
  EXPECT_EQ(LoadOne("inner: {interval: 30}\n").root.Inner.Interval, 30ns);
  EXPECT_EQ(LoadOne("inner: {interval: '30s'}\n").root.Inner.Interval, 30s);
  // The environment replaces the file's valid 30s with the bare text 30, which has no unit, so the
  // load fails.
  const Loaded l = LoadOne("inner: {interval: 30s}\n", {"RAILWARDEN__INNER__INTERVAL=30"});
  ASSERT_FALSE(l.status);
  EXPECT_THAT(l.status.error().Text(), HasSubstr("inner.interval"));
}

// Precedence from weakest to strongest: a.yml, b.yml, prefixed variables, mapped variables. The
// key inner.pass is "file", then "env", then "mapped".
TEST(Loader, LayersMergeInOrder) {
  const EnvMapping mapping = {{"CCU_PASS", "inner.pass"}};
  const Loaded l =
      Load({{"a.yml", "port: 1\ninner: {user: u, pass: file, interval: 1s}\nitems: [{name: a}, {name: b}]\n"},
            {"b.yml", "inner: {user: v}\nitems: [{name: c}]\n"}},
           {"a.yml", "b.yml"},
           {"RAILWARDEN__PORT=9000", "RAILWARDEN__INNER__PASS=env", "CCU_PASS=mapped", "RAILWARDEN__Fleet_File=/f.yml",
            "railwarden__inner__user=ignored"},
           &mapping);
  ASSERT_TRUE(l.status) << l.status.error().Text();
  EXPECT_EQ(l.root.Port, 9000);
  // The lower-case "railwarden__inner__user" does not match the prefix, so it cannot override this
  // value.
  EXPECT_EQ(l.root.Inner.User, "v");       // the later file wins, key by key
  EXPECT_EQ(l.root.Inner.Interval, 1s);    // and leaves the other keys in place
  EXPECT_EQ(l.root.Inner.Pass, "mapped");  // the mapped variables win over everything
  EXPECT_EQ(l.root.FleetFile, "/f.yml");   // single underscores survive, the name is lower-cased
  ASSERT_EQ(l.root.Items.size(), 1u);      // lists are replaced, never merged
  EXPECT_EQ(l.root.Items[0].Name, "c");
}

// A variable set to nothing still replaces the file's value, and empty text decodes as 0 for an
// integer: port goes from 5 to 0.
TEST(Loader, EmptyEnvironmentValuesStillOverride) {
  const EnvMapping mapping = {{"CCU_PASS", "inner.pass"}};
  const Loaded l = LoadOne("port: 5\ninner: {pass: secret}\n", {"RAILWARDEN__PORT=", "CCU_PASS="}, &mapping);
  ASSERT_TRUE(l.status) << l.status.error().Text();
  EXPECT_EQ(l.root.Port, 0);
  EXPECT_EQ(l.root.Inner.Pass, "");
}

TEST(Loader, PrefixedEnvironmentEdgeCases) {
  // After the prefix, "A____B" splits at each "__" into "a", an empty key and "b", hence the
  // Find("") below. "OTHER__D" lacks the prefix, which leaves the two children "a" and "c".
  const Node layer = PrefixedEnvLayer(
      std::vector<std::string_view>{"RAILWARDEN__=x", "RAILWARDEN__A____B=y", "RAILWARDEN__C=1=2", "OTHER__D=z"},
      "RAILWARDEN__");
  ASSERT_EQ(layer.children.size(), 2u);  // an empty key path is skipped
  EXPECT_EQ(layer.Find("a")->Find("")->Find("b")->text, "y");
  EXPECT_EQ(layer.Find("c")->text, "1=2");  // split at the first "="
  EXPECT_EQ(EnvPrefix("railwarden"), "RAILWARDEN__");
  // An empty name gives an empty prefix, not a bare "__".
  EXPECT_EQ(EnvPrefix(""), "");
}

// File errors fail the load only when no listed file loads; an empty list is not a failure.
TEST(Loader, FileFailures) {
  // The only file missing: its error.
  Loaded l = Load({}, {"missing.yml"});
  ASSERT_FALSE(l.status);
  EXPECT_EQ(l.status.error().Text(), "open missing.yml: file does not exist");
  // Several failing: all of them, joined.
  l = Load({{"bad.yml", "a: [\n"}}, {"missing.yml", "bad.yml"});
  ASSERT_FALSE(l.status);
  EXPECT_THAT(l.status.error().Text(), HasSubstr("open missing.yml: file does not exist\nbad.yml: yaml-cpp"));
  // One loading: the others' failures are dropped.
  l = Load({{"good.yml", "port: 3\n"}}, {"missing.yml", "good.yml"});
  ASSERT_TRUE(l.status);
  EXPECT_EQ(l.root.Port, 3);
  // No file at all: the environment alone.
  l = Load({}, {}, {"RAILWARDEN__PORT=4"});
  ASSERT_TRUE(l.status);
  EXPECT_EQ(l.root.Port, 4);
}

TEST(Loader, ReadsFromTheOperatingSystem) {
  // The process id keeps test runs going on at the same time out of each other's directory.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("rw_loader_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of the statement, so the text is written out before
  // LoadInto reads it.
  std::ofstream(dir / "c.yml") << "port: 7\n";
  Root root;
  // "sub" is never created, so on a POSIX system the file opens only if "sub/.." is taken out of
  // the path first.
  EXPECT_TRUE(LoadInto(root, "railwarden", (dir / "sub" / ".." / "c.yml").string(), nullptr));
  EXPECT_EQ(root.Port, 7);
  const Status missing = LoadInto(root, "railwarden", (dir / "none.yml").string(), nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open " + (dir / "none.yml").string() + ": no such file or directory");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace rw::config
