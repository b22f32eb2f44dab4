/*
 * Checks how a Walker turns the flat list of bindings from one SNMP walk into a map of named
 * values. Each test scripts the fake client, describes the table in a WalkItem, calls FetchItems
 * and looks at the map, the error or the log. Positions gives every binding its own index as
 * value, so a result shows which binding it was read from: with r rows, row i of column c is
 * binding c * r + i.
 */
#include "snmp/walker.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fake_client.hpp"
#include "snmp/values.hpp"
#include "support/log_capture.hpp"

namespace rw::snmp {
namespace {

using testing::Bind;
using testing::FakeClient;

// n bindings whose values are their positions.
std::vector<VarBind> Positions(int n) {
  std::vector<VarBind> bindings;
  for (int i = 0; i < n; ++i) {
    bindings.push_back(Bind(fmt::format(".1.3.{}", i), Asn1Type::Integer, std::int64_t{i}));
  }
  return bindings;
}

// Twelve bindings in three columns make 12 / 3 = 4 rows. A field's number picks its column, so
// status reads bindings 2 * 4 = 8 to 11 and index reads 0 to 3. The 1 after the root is the first
// row label, hence ports.1 to ports.4.
TEST(Walker, LaysTheWalkOutColumnAfterColumn) {
  FakeClient client;
  client.walkBindings = Positions(12);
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
  // Two fields still cost a single walk; both are read from the same bindings.
  EXPECT_EQ(client.walks, std::vector<std::string>{".1.3"});
}

// Rows are the whole quotient: 10 / 3 gives 3, 2 / 3 gives none. Too few bindings or a negative
// column count is a success with an empty map, unlike zero columns, which the last test expects to
// fail.
TEST(Walker, RowCountIgnoresTheRemainder) {
  struct Case {
    int n;
    std::int64_t totalFields;
    std::size_t values;
  };
  for (const Case& c : std::vector<Case>{{10, 3, 3}, {2, 3, 0}, {0, 3, 0}, {12, -3, 0}, {12, 1, 12}}) {
    FakeClient client;
    client.walkBindings = Positions(c.n);
    Walker walker(client, "t", WalkItem{".1", 0, c.totalFields, {{"f", 0, ""}}});
    auto values = walker.FetchItems();
    ASSERT_TRUE(values) << c.n;
    EXPECT_EQ(values->size(), c.values) << c.n << "/" << c.totalFields;
  }
  FakeClient client;
  client.walkBindings = Positions(10);
  // With three rows, column 2 covers bindings 6 to 8. Labels start at 0 here, so the last row is
  // t.2 and holds 8.
  Walker walker(client, "t", WalkItem{".1", 0, 3, {{"f", 2, ""}}});
  EXPECT_EQ(walker.FetchItems()->at("t.2_f"), Value(std::int64_t{8})) << "the tenth binding is never read";
}

TEST(Walker, PositionsOutsideTheWalkAreLoggedPerRow) {
  for (std::int64_t stride : {std::int64_t{5}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::max()}) {
    FakeClient client;
    client.walkBindings = Positions(6);
    // Six bindings in two columns make three rows. Stride 5 asks for bindings 15 to 17 and -1 for
    // -3 to -1, while the largest int64 times three no longer fits its type; all must end as
    // logged bounds errors. The near field comes second and still has to deliver its three values.
    Walker walker(client, "t", WalkItem{".1", 0, 2, {{"far", stride, ""}, {"near", 1, ""}}});
    // Has to exist before FetchItems runs; the first Count ends the capture, so each stride needs
    // a new one.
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

// Three rows: mac reads bindings 0 to 2 and descr 3 to 5. A value that can't be used drops only
// its own key, so rows 2 and 3 keep their descr.
TEST(Walker, DecodesWithTheFieldFormatAndSkipsBadValues) {
  FakeClient client;
  // The length is given because the first byte is zero, which would end a plain C string.
  client.walkBindings = {Bind(".1.1", Asn1Type::OctetString, Bytes{std::string("\x00\x1a", 2)}),
                         Bind(".1.2", Asn1Type::NoSuchInstance),
                         Bind(".1.3", Asn1Type::Null),
                         Bind(".2.1", Asn1Type::OctetString, Bytes{"ab"}),
                         Bind(".2.2", Asn1Type::OctetString, Bytes{"cd"}),
                         Bind(".2.3", Asn1Type::OctetString, Bytes{"ef"})};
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
  EXPECT_EQ(log.Count("unsupported type for oid .1.3: Null"), 1u) << "the walk kept the name it prints\n" << log.Text();
}

TEST(Walker, WalkErrorsAndZeroColumnsFail) {
  FakeClient client;
  client.walkBindings = Positions(4);
  // The fake hands over all four bindings before it reports this error, so rows that could be
  // filled must not hide a walk that broke off.
  client.walkError = Error("request timeout (after 0 retries)");
  Walker failing(client, "t", WalkItem{".1", 0, 2, {{"f", 0, ""}}});
  auto values = failing.FetchItems();
  ASSERT_FALSE(values);
  EXPECT_EQ(values.error().Text(), "request timeout (after 0 retries)");

  client.walkError.reset();
  // Zero columns leave no row count to divide by, so this must come back as an error that names
  // the walker.
  Walker noColumns(client, "radios", WalkItem{".1", 0, 0, {{"f", 0, ""}}});
  auto none = noColumns.FetchItems();
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().Text().find("walker: radios"), std::string::npos) << none.error().Text();
  EXPECT_EQ(client.walks.size(), 2u) << "the walk happens before the columns are looked at";
}

}  // namespace
}  // namespace rw::snmp
