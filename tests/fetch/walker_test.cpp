#include "fetch/walker.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>

#include "fetch/values.hpp"
#include "logging/output.hpp"
#include "support/fake_snmp_client.hpp"
#include "support/log_capture.hpp"

namespace rw::fetch {
namespace {

using snmp::testing::Bind;
using snmp::testing::FakeClient;

// n bindings whose values are their positions, under names that are no table's.
std::vector<snmp::VarBind> Positions(int n) {
  std::vector<snmp::VarBind> bindings;
  for (int i = 0; i < n; ++i) {
    bindings.push_back(Bind(fmt::format(".1.3.{}", i), snmp::Asn1Type::Integer, std::int64_t{i}));
  }
  return bindings;
}

// A table walked under the root .1.3: `rows[c]` are the row indices of column c + 1, in walk
// order; every value is its binding's position in the walk.
std::vector<snmp::VarBind> Table(const std::vector<std::vector<std::string>>& rows) {
  std::vector<snmp::VarBind> bindings;
  for (std::size_t c = 0; c < rows.size(); ++c) {
    for (const std::string& row : rows[c]) {
      const auto position = static_cast<std::int64_t>(bindings.size());
      bindings.push_back(Bind(fmt::format(".1.3.1.{}.{}", c + 1, row), snmp::Asn1Type::Integer, position));
    }
  }
  return bindings;
}

// `columns` complete columns of rows 1 to `rows`.
std::vector<snmp::VarBind> Table(int columns, int rows) {
  std::vector<std::string> indices;
  for (int r = 1; r <= rows; ++r) indices.push_back(std::to_string(r));
  return Table(std::vector<std::vector<std::string>>(static_cast<std::size_t>(columns), indices));
}

// Bindings under these names, in this order, each valued at its position.
std::vector<snmp::VarBind> Named(const std::vector<std::string>& names) {
  std::vector<snmp::VarBind> bindings;
  for (const std::string& name : names) {
    bindings.push_back(Bind(name, snmp::Asn1Type::Integer, static_cast<std::int64_t>(bindings.size())));
  }
  return bindings;
}

// Debug lines shown while the object lives.
class DebugLines {
 public:
  DebugLines() : previous_(logging::CurrentLevel()) { logging::SetLevel(logging::Level::Debug); }
  ~DebugLines() { logging::SetLevel(previous_); }

 private:
  logging::Level previous_;
};

TEST(Walker, LaysTheWalkOutColumnAfterColumn) {
  FakeClient client;
  client.walkBindings = Table(3, 4);
  Walker walker(client, "ports", WalkItem{".1.3", 1, 3, {{"status", 2, ""}, {"index", 0, ""}}});
  auto values = walker.FetchItems();
  ASSERT_TRUE(values) << values.error().Text();
  EXPECT_EQ(*values, (ValueMap{{"ports.1_status", std::int64_t{8}},
                               {"ports.2_status", std::int64_t{9}},
                               {"ports.3_status", std::int64_t{10}},
                               {"ports.4_status", std::int64_t{11}},
                               {"ports.1_index", std::int64_t{0}},
                               {"ports.2_index", std::int64_t{1}},
                               {"ports.3_index", std::int64_t{2}},
                               {"ports.4_index", std::int64_t{3}}}));
  EXPECT_EQ(client.walks, std::vector<std::string>{".1.3"});
}

// total_fields 1 (and below): the position rule. An empty walk is a table without rows.
TEST(Walker, OneColumnKeepsThePositionRule) {
  struct Case {
    int n;
    std::int64_t totalFields;
    std::size_t values;
  };
  for (const Case& c : std::vector<Case>{{12, 1, 12}, {12, -3, 0}, {0, 1, 0}, {0, 3, 0}}) {
    FakeClient client;
    client.walkBindings = Positions(c.n);
    Walker walker(client, "t", WalkItem{".1", 0, c.totalFields, {{"f", 0, ""}}});
    auto values = walker.FetchItems();
    ASSERT_TRUE(values) << c.n;
    EXPECT_EQ(values->size(), c.values) << c.n << "/" << c.totalFields;
  }
  FakeClient client;
  client.walkBindings = Positions(3);
  std::swap(client.walkBindings[0].Name, client.walkBindings[2].Name);
  Walker walker(client, "t", WalkItem{".1", 5, 1, {{"f", 0, ""}}});
  EXPECT_EQ(*walker.FetchItems(),
            (ValueMap{{"t.5_f", std::int64_t{0}}, {"t.6_f", std::int64_t{1}}, {"t.7_f", std::int64_t{2}}}))
      << "every binding is a row, in walk order, whatever its name";
}

// Column 1 holds rows 1 to 4, columns 2 and 3 rows 1 to 3: positions 0-3, 4-6 and 7-9.
TEST(Walker, UnevenColumnsArePlacedByName) {
  FakeClient client;
  client.walkBindings = Table({{"1", "2", "3", "4"}, {"1", "2", "3"}, {"1", "2", "3"}});
  Walker walker(client, "t", WalkItem{".1.3", 0, 3, {{"f", 0, ""}, {"g", 2, ""}}});
  DebugLines debug;
  rw::testing::LogCapture log;
  auto values = walker.FetchItems();
  ASSERT_TRUE(values) << values.error().Text();
  EXPECT_EQ(*values, (ValueMap{{"t.0_f", std::int64_t{0}},
                               {"t.1_f", std::int64_t{1}},
                               {"t.2_f", std::int64_t{2}},
                               {"t.3_f", std::int64_t{3}},
                               {"t.0_g", std::int64_t{7}},
                               {"t.1_g", std::int64_t{8}},
                               {"t.2_g", std::int64_t{9}}}));
  EXPECT_EQ(log.Count("walk holds no value for field g in row 3: walker: t"), 1u) << log.Text();
}

// Rows numbered in OID order over all columns (9 before 10 before 100), each value under its own
// row and column whichever cells the device left out.
TEST(Walker, HolesLeaveTheirCellsAbsent) {
  FakeClient client;
  client.walkBindings = Table({{"2", "9", "10"}, {"2", "10"}, {"9", "10", "100"}});
  Walker walker(client, "if", WalkItem{".1.3", 1, 3, {{"a", 0, ""}, {"b", 1, ""}, {"c", 2, ""}, {"far", 3, ""}}});
  DebugLines debug;
  rw::testing::LogCapture log;
  auto values = walker.FetchItems();
  ASSERT_TRUE(values) << values.error().Text();
  EXPECT_EQ(*values, (ValueMap{{"if.1_a", std::int64_t{0}},
                               {"if.2_a", std::int64_t{1}},
                               {"if.3_a", std::int64_t{2}},
                               {"if.1_b", std::int64_t{3}},
                               {"if.3_b", std::int64_t{4}},
                               {"if.2_c", std::int64_t{5}},
                               {"if.3_c", std::int64_t{6}},
                               {"if.4_c", std::int64_t{7}}}));
  EXPECT_EQ(log.Count("walk holds no value for field "), 4u) << log.Text();
  for (const char* absent : {"a in row 4", "b in row 2", "b in row 4", "c in row 1"}) {
    EXPECT_EQ(log.Count(fmt::format("walk holds no value for field {}: walker: if", absent)), 1u) << log.Text();
  }
  EXPECT_EQ(log.Count("walk index out of bounds ("), 4u) << "a stride beyond the columns: one line per row\n"
                                                         << log.Text();
  EXPECT_EQ(log.Count("walk index out of bounds (12 >= 8) far: walker: if"), 1u) << log.Text();
}

// Rows of several arcs (an address table) in OID order, not text order: 9.0.0.1 before 10.0.0.1;
// the same from the table's root (.1.3) and from its entry's (.1.3.1), with or without holes, also
// when every row shares its first arcs (an ARP table of one interface).
TEST(Walker, RowsOfSeveralArcs) {
  const ValueMap holes = {{"ip.1_addr", std::int64_t{0}},
                          {"ip.2_addr", std::int64_t{1}},
                          {"ip.3_addr", std::int64_t{2}},
                          {"ip.2_mask", std::int64_t{3}},
                          {"ip.3_mask", std::int64_t{4}}};
  const ValueMap complete = {{"ip.1_addr", std::int64_t{0}},
                             {"ip.2_addr", std::int64_t{1}},
                             {"ip.1_mask", std::int64_t{2}},
                             {"ip.2_mask", std::int64_t{3}}};
  for (const char* root : {".1.3", ".1.3.1"}) {
    SCOPED_TRACE(root);
    FakeClient client;
    client.walkBindings = Table({{"9.0.0.1", "10.0.0.1", "10.0.0.2"}, {"10.0.0.1", "10.0.0.2"}});
    Walker walker(client, "ip", WalkItem{root, 1, 2, {{"addr", 0, ""}, {"mask", 1, ""}}});
    auto values = walker.FetchItems();
    ASSERT_TRUE(values) << values.error().Text();
    EXPECT_EQ(*values, holes);

    client.walkBindings = Table({{"60.10.0.0.1", "60.10.0.0.2"}, {"60.10.0.0.1", "60.10.0.0.2"}});
    values = walker.FetchItems();
    ASSERT_TRUE(values) << values.error().Text();
    EXPECT_EQ(*values, complete);
  }
}

// The column is the first arc after the root, or the second when every name has the entry arc 1
// there; never deeper, whatever the rows' arcs share.
TEST(Walker, ColumnsOtherThanTotalFieldsRecordNothing) {
  struct Case {
    const char* what;
    const char* root;
    std::vector<snmp::VarBind> walk;
    std::int64_t totalFields;
    const char* found;
  };
  std::vector<snmp::VarBind> root = {Bind(".1.3", snmp::Asn1Type::Integer, std::int64_t{7})};
  for (const Case& c : std::vector<Case>{
           {"a column fewer", ".1.3", Table(2, 3), 3, "2 columns found, total_fields 3"},
           {"fewer bindings than columns", ".1.3", Table({{"1"}, {"1"}}), 3, "2 columns found, total_fields 3"},
           {"a column more", ".1.3", Table(4, 2), 3, "4 columns found, total_fields 3"},
           {"one column, as many rows as total_fields", ".1.3", Table({{"1", "2"}}), 2,
            "1 columns found, total_fields 2"},
           {"a scalar root", ".1.3", root, 2, "1 columns found, total_fields 2"},
           // Column 2 of an entry walked from the entry's root, rows 1.1 to 2.2: not two columns
           // 1 and 2 of rows 1 and 2.
           {"one column of a two-arc index under the entry", ".1",
            Named({".1.2.1.1", ".1.2.1.2", ".1.2.2.1", ".1.2.2.2"}), 2, "1 columns found, total_fields 2"},
           // An ARP table (ipNetToMediaTable: interface and address) of which the device returns
           // the physical address alone, walked from the table's root.
           {"one column of a two-arc index under the table", ".1.3",
            Named({".1.3.1.2.60.1", ".1.3.1.2.60.2", ".1.3.1.2.61.1", ".1.3.1.2.61.2"}), 2,
            "1 columns found, total_fields 2"},
       }) {
    FakeClient client;
    client.walkBindings = c.walk;
    Walker walker(client, "t", WalkItem{c.root, 1, c.totalFields, {{"f", 0, ""}, {"g", 1, ""}}});
    rw::testing::LogCapture log;
    auto values = walker.FetchItems();
    ASSERT_FALSE(values) << c.what;
    EXPECT_TRUE(errors::Is(values.error(), ErrColumnCount)) << c.what;
    EXPECT_EQ(values.error().Text(), fmt::format("walked columns do not match total_fields: walker: t: {}", c.found));
    EXPECT_EQ(log.Count("level=error"), 1u) << c.what << "\n" << log.Text();
    EXPECT_EQ(log.Count("nothing recorded: walker: t"), 1u) << c.what << "\n" << log.Text();
  }
}

// Names come from the device: whatever they are (out of order, repeated, outside the root, of
// any depth), the walk is laid out or refused, never read out of bounds (run under the sanitizers).
TEST(Walker, AnyNamesAreLaidOutOrRefused) {
  std::mt19937 random(17);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  for (int walk = 0; walk < 300; ++walk) {
    FakeClient client;
    const int bindings = pick(12);
    for (int b = 0; b < bindings; ++b) {
      std::string name = pick(8) == 0 ? ".2" : ".1.3";
      for (int arcs = pick(4); arcs > 0; --arcs) name += fmt::format(".{}", pick(3) == 0 ? 4294967295u : pick(4));
      client.walkBindings.push_back(Bind(name, snmp::Asn1Type::Integer, std::int64_t{b}));
    }
    const std::int64_t columns = 2 + pick(3);
    Walker walker(client, "t", WalkItem{".1.3", 1, columns, {{"a", 0, ""}, {"b", columns - 1, ""}, {"c", 7, ""}}});
    rw::testing::LogCapture log;
    auto values = walker.FetchItems();
    if (values) {
      EXPECT_LE(values->size(), static_cast<std::size_t>(bindings));
    } else {
      EXPECT_TRUE(errors::Is(values.error(), ErrColumnCount)) << values.error().Text();
    }
  }
}

TEST(Walker, PositionsOutsideTheWalkAreLoggedPerRow) {
  for (std::int64_t stride : {std::int64_t{5}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::max()}) {
    FakeClient client;
    client.walkBindings = Table(2, 3);
    Walker walker(client, "t", WalkItem{".1.3", 0, 2, {{"far", stride, ""}, {"near", 1, ""}}});
    rw::testing::LogCapture log;
    auto values = walker.FetchItems();
    ASSERT_TRUE(values);
    EXPECT_EQ(values->size(), 3u) << stride;
    EXPECT_EQ(log.Count("walk index out of bounds ("), 3u) << log.Text();
    if (stride == 5) {
      EXPECT_EQ(log.Count("walk index out of bounds (15 >= 6) far: walker: t"), 1u) << log.Text();
    }
  }
}

TEST(Walker, DecodesWithTheFieldFormatAndSkipsBadValues) {
  FakeClient client;
  client.walkBindings = {Bind(".1.1.1", snmp::Asn1Type::OctetString, snmp::Bytes{std::string("\x00\x1a", 2)}),
                         Bind(".1.1.2", snmp::Asn1Type::NoSuchInstance),
                         Bind(".1.1.3", snmp::Asn1Type::Null),
                         Bind(".1.2.1", snmp::Asn1Type::OctetString, snmp::Bytes{"ab"}),
                         Bind(".1.2.2", snmp::Asn1Type::OctetString, snmp::Bytes{"cd"}),
                         Bind(".1.2.3", snmp::Asn1Type::OctetString, snmp::Bytes{"ef"})};
  Walker walker(client, "if", WalkItem{".1", 1, 2, {{"mac", 0, "hex"}, {"descr", 1, ""}}});
  rw::testing::LogCapture log;
  auto values = walker.FetchItems();
  ASSERT_TRUE(values);
  EXPECT_EQ(*values, (ValueMap{{"if.1_mac", std::string("00:1a")},
                               {"if.1_descr", std::string("ab")},
                               {"if.2_descr", std::string("cd")},
                               {"if.3_descr", std::string("ef")}}));
  EXPECT_EQ(log.Count("failed to parse value for field mac: walker: if"), 1u) << "only the Null one is an error\n"
                                                                              << log.Text();
  EXPECT_EQ(log.Count("unsupported type for oid .1.1.3: Null"), 1u) << "the walk kept the name it prints\n"
                                                                    << log.Text();
}

TEST(Walker, WalkErrorsAndZeroColumnsFail) {
  FakeClient client;
  client.walkBindings = Positions(4);
  client.walkError = Error("request timeout (after 0 retries)");
  Walker failing(client, "t", WalkItem{".1", 0, 2, {{"f", 0, ""}}});
  auto values = failing.FetchItems();
  ASSERT_FALSE(values);
  EXPECT_EQ(values.error().Text(), "request timeout (after 0 retries)");

  client.walkError.reset();
  Walker noColumns(client, "radios", WalkItem{".1", 0, 0, {{"f", 0, ""}}});
  auto none = noColumns.FetchItems();
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().Text().find("walker: radios"), std::string::npos) << none.error().Text();
  EXPECT_EQ(client.walks.size(), 2u) << "the walk happens before the columns are looked at";
}

}  // namespace
}  // namespace rw::fetch
