/*
 * Checks how fleet YAML files are loaded: the records they decode to, the line numbers in error
 * texts, merge keys and aliases, limits on hostile input, and the resolving of SNMP versions.
 * Tests on the file fixture write a document to a temporary directory and load it, apart from the
 * merge key test, which reads a stored fixture. A load yields a fleet or an error text that can
 * hold several problems. A bad SNMP version is different: it is logged and the fleet still loads,
 * so those tests capture the log. The last tests call the version resolving directly, without a
 * file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "service/fleet.hpp"
#include "service/key_lines.hpp"
#include "support/log_capture.hpp"
#include "support/source_files.hpp"

namespace rw::service {
namespace {

// Gives each test a temporary directory of its own and removes it with its contents afterwards.
class FleetFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string
    // and not a literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "fleet-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Overwrites the same fleet.yml on each call, so a test can load many documents in a loop. The
  // stream is a temporary that closes at the end of its statement, so the text is in the file
  // before the path is returned.
  std::string Write(const std::string& text) {
    auto path = dir_ / "fleet.yml";
    std::ofstream(path) << text;
    return path.string();
  }

  std::filesystem::path dir_;
};

constexpr const char* kFleet = R"(
train_types:
  TYPEA:
    ranges:
      1200-1299:
        subtype: A1
        cars: 4
        switches:
          snmp_version: 2
          location:
            sw1: {IP: 0.0.0.11, ifOperUp: [1, 2]}
            sw2: {DNS: sw2.train}
          snmp_items:
            sysName: .1.3.6.1.2.1.1.5.0
          preferred_types:
            sysName: float
          walk_items:
            ifTable:
              oid: .1.3.6.1.2.1.2.2
              index_start: 1
              total_fields: 22
              fields:
                - {name: ifDescr, stride: 1}
                - {name: ifPhysAddress, stride: 5, format: hex}
        CCU:
          IP: 0.0.0.1
          snmp_version: "3"
          snmp_items: {uptime: .1.3.6.1.2.1.1.3.0}
        WAPs:
)";

TEST_F(FleetFile, DecodesEveryRecord) {
  auto fleet = LoadFleetConfiguration(Write(kFleet));
  ASSERT_TRUE(fleet) << fleet.error().Text();
  const RangeSettings& range = fleet->TrainTypes.at("TYPEA").Ranges.at("1200-1299");
  EXPECT_EQ(range.SubType, "A1");
  EXPECT_EQ(range.Cars, 4);
  EXPECT_EQ(range.WAPs, nullptr) << "a key with an empty value is an absent entry";
  ASSERT_NE(range.Switches, nullptr);
  const DeviceEntry& sw = *range.Switches;
  EXPECT_EQ(sw.SNMPVersion, "2") << "a bare number is taken as text";
  // The text "2" resolves to 1, the number SNMPv2c carries in its messages, while "3" resolves to
  // 3. A resolved value is therefore not the written number.
  EXPECT_EQ(sw.ResolvedVersion, 1);
  EXPECT_EQ(sw.Location.at("sw1").IP, "0.0.0.11");
  // Single ports are listed as integers, and their order in the file is kept.
  EXPECT_EQ(sw.Location.at("sw1").IfOperUp, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(sw.Location.at("sw2").DNS, "sw2.train");
  EXPECT_EQ(sw.SNMPItems.at("sysName"), ".1.3.6.1.2.1.1.5.0");
  EXPECT_EQ(sw.PreferredTypes.at("sysName"), "float");
  const fetch::WalkItem& walk = sw.WalkItems.at("ifTable");
  EXPECT_EQ(walk.OID, ".1.3.6.1.2.1.2.2");
  EXPECT_EQ(walk.IndexStart, 1);
  EXPECT_EQ(walk.TotalFields, 22);
  ASSERT_EQ(walk.Fields.size(), 2u);
  EXPECT_EQ(walk.Fields[1].Name, "ifPhysAddress");
  EXPECT_EQ(walk.Fields[1].Stride, 5);
  EXPECT_EQ(walk.Fields[1].Format, "hex");
  ASSERT_NE(range.CCU, nullptr);
  EXPECT_EQ(range.CCU->IP, "0.0.0.1");
  EXPECT_EQ(range.CCU->ResolvedVersion, 3);
}

TEST_F(FleetFile, EmptyFileIsAnEmptyFleet) {
  auto fleet = LoadFleetConfiguration(Write(""));
  ASSERT_TRUE(fleet) << fleet.error().Text();
  EXPECT_TRUE(fleet->TrainTypes.empty());
}

TEST_F(FleetFile, MissingFileIsAReadError) {
  auto fleet = LoadFleetConfiguration((dir_ / "absent.yml").string());
  ASSERT_FALSE(fleet);
  // The path has to appear in the error, so that a reader can tell which file could not be read.
  EXPECT_NE(fleet.error().Text().find("absent.yml"), std::string::npos);
}

// One row of the table below. A row passes when each expected part occurs somewhere in the error
// text, so other problems may stand beside them.
struct DecodeProblem {
  const char* name;
  const char* yaml;
  std::vector<std::string> expected;  // each a part of the error text
};
// GoogleTest finds this by argument type and prints the row's name in place of its raw bytes.
void PrintTo(const DecodeProblem& p, std::ostream* os) { *os << p.name; }

// Joins the temporary directory fixture with the table parameter, so a row is written and loaded
// like any other document.
class FleetDecodeProblems : public FleetFile, public ::testing::WithParamInterface<DecodeProblem> {};

TEST_P(FleetDecodeProblems, ReportsEveryProblemWithItsLine) {
  auto fleet = LoadFleetConfiguration(Write(GetParam().yaml));
  ASSERT_FALSE(fleet);
  for (const std::string& part : GetParam().expected) {
    EXPECT_NE(fleet.error().Text().find(part), std::string::npos) << "missing '" << part << "' in\n"
                                                                  << fleet.error().Text();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FleetDecodeProblems,
    ::testing::Values(
        DecodeProblem{"RepeatedKey",
                      "train_types:\n  A:\n    ranges:\n      1: {}\n      1: {}\n",
                      {"line 5: mapping key \"1\" already defined at line 4"}},
        DecodeProblem{"TextForInteger",
                      "train_types:\n  A:\n    ranges:\n      1:\n        cars: four\n",
                      {"line 5: cars must be an integer"}},
        DecodeProblem{"QuotedInteger",
                      "train_types:\n  A:\n    ranges:\n      1:\n        cars: \"4\"\n",
                      {"line 5: cars must be an integer, not a quoted text"}},
        DecodeProblem{"MappingForText",
                      "train_types:\n  A:\n    ranges:\n      1:\n        subtype: {a: b}\n        cars: x\n"
                      "        CCU:\n          snmp_items: {a: .1, a: .2}\n",
                      {"line 5: subtype must be a text", "line 6: cars must be", "line 8: mapping key \"a\""}},
        DecodeProblem{"ListForMap", "train_types: [1, 2]\n", {"line 1: train_types must be a mapping"}},
        DecodeProblem{"SyntaxError", "train_types:\n  A: [1, 2\n", {"line "}},
        DecodeProblem{"MergeOfAText",
                      "train_types:\n  A:\n    ranges:\n      1:\n        switches:\n          <<: 5\n",
                      {"line 6: the value of a merge key must be a mapping or a list of mappings"}},
        DecodeProblem{"MergeListWithAText",
                      "x: &x {snmp_version: 2}\ntrain_types:\n  A:\n    ranges:\n      1:\n        switches:\n"
                      "          <<: [*x, *x, two]\n",
                      {"line 7: the value of a merge key must be a mapping or a list of mappings"}},
        DecodeProblem{"MergeKeyTwice",
                      "x: &x {snmp_version: 2}\ntrain_types:\n  A:\n    ranges:\n      1:\n        switches:\n"
                      "          <<: *x\n          <<: *x\n",
                      {"line 8: mapping key \"<<\" already defined at line 7"}},
        DecodeProblem{"MergedValueOfTheWrongKind",
                      "x: &x {cars: many}\ntrain_types:\n  A:\n    ranges:\n      1: {<<: *x}\n",
                      {"line 1: cars must be an integer"}},
        DecodeProblem{"IntegerListElement",
                      "train_types:\n  A:\n    ranges:\n      1:\n        switches:\n          location:\n"
                      "            sw1: {ifOperUp: [1, up]}\n",
                      {"line 7: ifOperUp must be an integer"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Resolves a stored document in the source tree, not in the temporary directory.
std::string Fixture(const std::string& name) { return testing::SourcePath("tests/service/testdata/" + name).string(); }

TEST_F(FleetFile, MergeKeysShareDeviceBlocks) {
  // Must exist before the load, since the warning is logged while the file is read.
  testing::LogCapture log;
  const std::string path = Fixture("fleet_merge_keys.yml");
  auto fleet = LoadFleetConfiguration(path);
  ASSERT_TRUE(fleet) << fleet.error().Text();
  EXPECT_EQ(log.Count("more than one YAML document; only the first is read"), 1u) << log.Text();
  // The path occurs once in the whole log, so the warning names its file and no second message
  // about it follows.
  EXPECT_EQ(log.Count(path), 1u) << log.Text();

  const TrainType& type = fleet->TrainTypes.at("TYPEA");
  const RangeSettings& a1 = type.Ranges.at("1200-1299");
  EXPECT_EQ(a1.SubType, "A1");
  EXPECT_EQ(a1.Cars, 12);
  ASSERT_NE(a1.Switches, nullptr);
  EXPECT_EQ(a1.Switches->ResolvedVersion, 1) << "from a merge inside the merged block";
  EXPECT_EQ(a1.Switches->SNMPItems.size(), 2u);
  EXPECT_EQ(a1.Switches->Location.at("sw1").IfOperUp, (std::vector<std::int64_t>{1, 2}));
  const fetch::WalkItem& walk = a1.Switches->WalkItems.at("ifTable");
  EXPECT_EQ(walk.IndexStart, 1);
  EXPECT_EQ(walk.TotalFields, 22);
  ASSERT_EQ(walk.Fields.size(), 2u);
  EXPECT_EQ(walk.Fields[0].Stride, 1);
  ASSERT_NE(a1.CCU, nullptr);
  // This entry shows the order of precedence: a key written in the mapping beats merged ones, an
  // earlier alias in a merge list beats a later one, and a later one still fills in keys the
  // others lack.
  EXPECT_EQ(a1.CCU->ResolvedVersion, 3) << "the earlier alias of the list wins";
  EXPECT_EQ(a1.CCU->IP, "0.0.0.2") << "the written key wins";
  EXPECT_EQ(a1.CCU->SNMPItems.at("sysName"), ".1.3.6.1.2.1.1.5.0") << "from the later alias";
  EXPECT_EQ(a1.CCU->WalkItems.count("ifTable"), 1u);

  const RangeSettings& a2 = type.Ranges.at("1300-1399");
  EXPECT_EQ(a2.SubType, "A2");
  EXPECT_EQ(a2.Cars, 12) << "the whole range merged";
  ASSERT_NE(a2.CCU, nullptr);
  EXPECT_EQ(a2.CCU->IP, "0.0.0.2");
  ASSERT_NE(a2.Switches, nullptr);
  EXPECT_EQ(a2.Switches->ResolvedVersion, 3);
  EXPECT_TRUE(a2.Switches->Location.empty()) << "a written walk_items replaces, it does not merge";
  // The merge works on whole keys and does not go down into their values. That is why ifTable has
  // IndexStart -1 here and not the 1 seen in the first range.
  EXPECT_EQ(a2.Switches->WalkItems.at("ifTable").IndexStart, -1);
  EXPECT_EQ(a2.Switches->WalkItems.at("ifTable").Fields.size(), 2u);
}

// A spelling put after "cars: " as it stands, quotes and brackets included, with the number it
// must give.
struct IntegerSpelling {
  const char* yaml;
  std::optional<std::int64_t> value;  // nullopt: refused
};

TEST_F(FleetFile, IntegerFieldsTakeYamlIntegerForms) {
  // An underscore is accepted singly between digits, not at an edge, doubled or right after a
  // prefix. 1e3 is refused although its value is whole, and a quoted number counts as text. The
  // two limits of the 64-bit range are accepted, and one above the upper limit is refused where it
  // might otherwise wrap around.
  const IntegerSpelling spellings[] = {
      {"42", 42},
      {"-42", -42},
      {"+7", 7},
      {"010", 10},  // a leading zero is decimal, as in YAML 1.2
      {"08", 8},
      {"0x1F", 31},
      {"0X1f", 31},
      {"-0x10", -16},
      {"0o17", 15},
      {"0b101", 5},
      {"1_000_000", 1000000},
      {"0xff_ff", 65535},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"\"4\"", std::nullopt},
      {"'4'", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {".inf", std::nullopt},
      {"0x", std::nullopt},
      {"0o8", std::nullopt},
      {"0b2", std::nullopt},
      {"_1", std::nullopt},
      {"1_", std::nullopt},
      {"1__0", std::nullopt},
      {"0x_1", std::nullopt},
      {"1 000", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"four", std::nullopt},
      {"[4]", std::nullopt},
  };
  for (const IntegerSpelling& s : spellings) {
    auto fleet = LoadFleetConfiguration(
        Write(std::string("train_types:\n  A:\n    ranges:\n      1:\n        cars: ") + s.yaml + "\n"));
    // A refused spelling must fail the load; it may not slip through as 0 or as the digits read so
    // far.
    if (s.value) {
      ASSERT_TRUE(fleet) << s.yaml << ": " << fleet.error().Text();
      EXPECT_EQ(fleet->TrainTypes.at("A").Ranges.at("1").Cars, *s.value) << s.yaml;
    } else {
      ASSERT_FALSE(fleet) << s.yaml;
      EXPECT_NE(fleet.error().Text().find("line 5: cars must be an integer"), std::string::npos)
          << s.yaml << ": " << fleet.error().Text();
    }
  }
}

// A mapping of `count` keys named after `prefix`, each holding `value`, in flow style.
std::string Fan(const std::string& prefix, int count, const std::string& value) {
  // Fan("l", 2, "x") gives {l0: x, l1: x}. The value is copied as written, so an alias such as *p
  // makes the text small and its expansion large.
  std::string out = "{";
  for (int i = 0; i < count; ++i) out += (i ? ", " : "") + prefix + std::to_string(i) + ": " + value;
  return out + "}";
}

TEST_F(FleetFile, AliasBombsEndAsAnError) {
  // Plain aliases along the fleet's own keys: 100 train types of 100 ranges of 3 devices of 100
  // locations of 100 port numbers, from a text of a few kilobytes.
  std::string ports = "[1";
  for (int i = 1; i < 100; ++i) ports += ", 1";
  // An anchor has to come before its aliases, so the text is built from the innermost list
  // outwards. Expanded in full it would hold 100 * 100 * 3 * 100 * 100 numbers, which is 3 * 10^8.
  const std::string plain = "p: &p " + ports + "]\nl: &l " + Fan("l", 100, "{ifOperUp: *p}") +
                            "\nr: &r {switches: {location: *l}, WAPs: {location: *l}, CCU: {location: *l}}\n" +
                            "t: &t {ranges: " + Fan("", 100, "*r") + "}\ntrain_types: " + Fan("T", 100, "*t") + "\n";
  // Merge keys that bring in lists of mappings that bring in lists ...: 10^8 entries.
  std::string merged = "m0: &m0 {IP: 0.0.0.1}\n";
  // Each level merges the one before it ten times, so level 2 stands for 100 mappings and level 8
  // for 10^8. The merged result would still be a single IP key: what grows is the number of
  // mappings to visit, so a limit on the size of the result alone would not notice it.
  for (int level = 1; level <= 8; ++level) {
    const std::string previous = "*m" + std::to_string(level - 1);
    std::string list = previous;
    for (int i = 1; i < 10; ++i) list += ", " + previous;
    merged += "m" + std::to_string(level) + ": &m" + std::to_string(level) + " {<<: [" + list + "]}\n";
  }
  // Without a use under train_types the chain would hang off keys the fleet does not know.
  merged += "train_types: {A: {ranges: {1: {CCU: {<<: *m8}}}}}\n";

  for (const std::string& text : {plain, merged}) {
    auto fleet = LoadFleetConfiguration(Write(text));
    ASSERT_FALSE(fleet) << text.substr(0, 60);
    // Both forms must end in the same error, which weighs the expansion against the size of the
    // document. The output is cut short to keep a failure readable.
    EXPECT_NE(fleet.error().Text().find("aliases expand the document beyond what its size allows"), std::string::npos)
        << fleet.error().Text().substr(0, 500);
  }
}

TEST_F(FleetFile, HostileDocumentsAreErrorsNotCrashes) {
  // The first two nest so deeply that unbounded recursion could exhaust the stack. The others are
  // an alias without an anchor and text following a closed list. Only the refusal is checked, not
  // its wording.
  for (const std::string& text : {std::string(100000, '['), "train_types: {" + std::string(50000, '{'),
                                  std::string("train_types: *undefined\n"), std::string("[],x\n")}) {
    auto fleet = LoadFleetConfiguration(Write(text));
    EXPECT_FALSE(fleet) << text.substr(0, 40);
  }
}

TEST_F(FleetFile, UnknownKeysAreIgnoredAndCaseMatters) {
  auto fleet =
      LoadFleetConfiguration(Write("train_types:\n  A:\n    ranges:\n      1:\n        ccu: {snmp_version: 9}\n"
                                   "        Subtype: x\n        extra: [1]\n"));
  ASSERT_TRUE(fleet) << fleet.error().Text();
  const RangeSettings& range = fleet->TrainTypes.at("A").Ranges.at("1");
  // The lower-case ccu did not create an entry, so its version 9 is not judged either.
  EXPECT_EQ(range.CCU, nullptr);
  EXPECT_EQ(range.SubType, "");
}

TEST_F(FleetFile, VersionProblemsAreWarningsAndTheFleetStillLoads) {
  // Set up before the load so that the warnings written during it are caught.
  testing::LogCapture log;
  auto fleet = LoadFleetConfiguration(Write(R"(
train_types:
  B:
    ranges:
      7:
        subtype: B7
        switches: {snmp_version: 2c}
        WAPs: {}
        CCU: {snmp_version: 3}
)"));
  ASSERT_TRUE(fleet) << fleet.error().Text();
  const RangeSettings& range = fleet->TrainTypes.at("B").Ranges.at("7");
  EXPECT_EQ(range.Switches->ResolvedVersion, 0);
  // WAPs: {} is an entry without a version and exists with 0. In the shared document above, WAPs
  // without a value gives no entry at all.
  EXPECT_EQ(range.WAPs->ResolvedVersion, 0);
  EXPECT_EQ(range.CCU->ResolvedVersion, 3);
  const std::string& text = log.Text();
  // The warning names the train type and the range key, and the lines per device start with the
  // subtype instead.
  EXPECT_NE(text.find("failed to fill snmp versions (B - 7)"), std::string::npos) << text;
  EXPECT_NE(text.find("B7 - switches: invalid SNMP version: 2c"), std::string::npos) << text;
  EXPECT_NE(text.find("B7 - waps: invalid SNMP version: "), std::string::npos) << text;
  // The one valid entry adds nothing to the log.
  EXPECT_EQ(text.find("ccu"), std::string::npos) << text;
}

// A version text and the number it must resolve to, where 0 also means that an error is expected.
struct VersionCase {
  std::string text;
  std::uint8_t resolved;  // 0: refused
};

TEST_F(FleetFile, KeyLinesMirrorTheDocumentWithoutChangingTheFleet) {
  const std::string path = Write(kFleet);
  KeyLines lines;
  // The second argument is optional and is filled with a tree of line numbers that follows the
  // keys of the document. Loading with and without it must give the same fleet, which is sampled
  // at one deep value.
  auto withLines = LoadFleetConfiguration(path, &lines);
  auto without = LoadFleetConfiguration(path);
  ASSERT_TRUE(withLines && without);
  EXPECT_EQ(withLines->TrainTypes.at("TYPEA").Ranges.at("1200-1299").Switches->WalkItems.at("ifTable").Fields.size(),
            without->TrainTypes.at("TYPEA").Ranges.at("1200-1299").Switches->WalkItems.at("ifTable").Fields.size());

  // Paths start at the root here. The lookups below start from the range found, so they leave out
  // its four leading keys.
  const KeyLines* range = lines.Find({"train_types", "TYPEA", "ranges", "1200-1299"});
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->line, 5);
  EXPECT_EQ(range->LineOf({"switches", "location", "sw2"}), 12);
  EXPECT_EQ(range->LineOf({"switches", "walk_items", "ifTable", "fields", "1", "stride"}), 24)
      << "list elements are entries named by their index";
  EXPECT_EQ(range->LineOf({"CCU", "snmp_items", "uptime"}), 28) << "keys of a flow mapping";
  EXPECT_EQ(range->LineOf({"WAPs", "snmp_version"}), 29) << "a missing key points at its mapping";
  // LineOf falls back to the closest mapping it can find so that a message has a line to point at.
  // Find does not fall back, which lets a caller tell a present key from a missing one.
  EXPECT_EQ(range->Find({"WAPs", "snmp_version"}), nullptr);
}

TEST(FillSnmpVersions, ExactTextsOnly) {
  // No trimming and no aliases: "2c", "v3" and a text with a blank at either end are refused like
  // an unknown number.
  for (const VersionCase& c :
       std::vector<VersionCase>{{"2", 1}, {"3", 3}, {"2c", 0}, {" 2", 0}, {"3 ", 0}, {"", 0}, {"1", 0}, {"v3", 0}}) {
    DeviceEntry entry;
    entry.SNMPVersion = c.text;
    Status status = fillSnmpVersions(&entry);
    EXPECT_EQ(entry.ResolvedVersion, c.resolved) << "'" << c.text << "'";
    if (c.resolved == 0) {
      ASSERT_FALSE(status) << c.text;
      // The error can be matched by its kind although its text also carries the refused version.
      EXPECT_TRUE(errors::Is(status.error(), ErrInvalidSNMPVersion));
      EXPECT_EQ(status.error().Text(), "invalid SNMP version: " + c.text);
    }
  }
  // A null entry is a valid argument and has an error of its own, separate from a wrong version.
  Status absent = fillSnmpVersions(nullptr);
  ASSERT_FALSE(absent);
  EXPECT_TRUE(errors::Is(absent.error(), ErrNoDeviceEntry));
}

TEST(FillSnmpVersions, RangeJoinsEveryEntryError) {
  RangeSettings range;
  range.SubType = "S";
  // WAPs stays null, and the expected text has no line for it: a range skips absent entries, while
  // the function for a single entry reports them.
  range.Switches = std::make_shared<DeviceEntry>();
  range.Switches->SNMPVersion = "x";
  range.CCU = std::make_shared<DeviceEntry>();
  range.CCU->SNMPVersion = "y";
  Status status = range.fillSnmpVersions();
  ASSERT_FALSE(status);
  // Problems are joined in a fixed order, switches before ccu, one to a line and each prefixed
  // with the subtype. The first failure does not stop the second from being found.
  EXPECT_EQ(status.error().Text(), "S - switches: invalid SNMP version: x\nS - ccu: invalid SNMP version: y");
  // Matching by kind must still work once errors have been prefixed and joined.
  EXPECT_TRUE(errors::Is(status.error(), ErrInvalidSNMPVersion));
}

}  // namespace
}  // namespace rw::service
