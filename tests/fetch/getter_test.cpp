/*
 * Checks how a Getter turns a map of names to OIDs into batched SNMP gets, and the answers into a
 * map of names to values. Where a fetch needs answers, the test queues them in
 * FakeClient::getAnswers before FetchItems, one for each batch. It then compares the values or the
 * error, and in places the recorded requests or the captured log. The Getter's last argument gives
 * a preferred type by name.
 */
#include "fetch/getter.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fetch/values.hpp"
#include "support/fake_snmp_client.hpp"
#include "support/log_capture.hpp"

namespace rw::fetch {
namespace {

using snmp::testing::Bind;
using snmp::testing::FakeClient;

// The padding to three digits makes byte order equal to number order: of 51 items the last is
// item050 with the OID .1.3.6.1.9.50, where unpadded names would put item10 before item9.
std::map<std::string, std::string> Items(int n) {
  std::map<std::string, std::string> items;
  for (int i = 0; i < n; ++i) items[fmt::format("item{:03}", i)] = fmt::format(".1.3.6.1.9.{}", i);
  return items;
}

TEST(Getter, CutsTheSortedNamesIntoBatchesOfFifty) {
  FakeClient client;
  // The sizes around the limit count most: 50 still fits one batch, 51 needs a second, and 0 gives
  // no batch at all, not an empty one.
  for (auto [n, sizes] : std::vector<std::pair<int, std::vector<std::size_t>>>{
           {0, {}}, {1, {1}}, {50, {50}}, {51, {50, 1}}, {120, {50, 50, 20}}}) {
    Getter getter(client, Items(n), {});
    std::vector<std::size_t> got;
    for (const auto& batch : getter.oidBatches()) got.push_back(batch.size());
    EXPECT_EQ(got, sizes) << n;
  }
  Getter getter(client, Items(51), {});
  EXPECT_EQ(getter.oidBatches()[1], std::vector<std::string>{".1.3.6.1.9.50"}) << "the last name in byte order";
}

TEST(Getter, NoItemsSendNothing) {
  FakeClient client;
  Getter getter(client, {}, {});
  auto values = getter.FetchItems();
  ASSERT_TRUE(values);
  EXPECT_TRUE(values->empty());
  EXPECT_TRUE(client.gets.empty());
}

TEST(Getter, MapsBindingsBackToTheirNames) {
  FakeClient client;
  // The bindings come in another order than the request, with .9.9 that nobody asked for, so names
  // must be found by OID and not by position.
  client.getAnswers.push_back(snmp::SnmpResponse{
      0,
      {Bind(".1.1", snmp::Asn1Type::OctetString, snmp::Bytes{"sw1"}),
       Bind(".1.2", snmp::Asn1Type::Counter32, std::uint64_t{7}), Bind(".1.3", snmp::Asn1Type::NoSuchInstance),
       Bind(".9.9", snmp::Asn1Type::Integer, std::int64_t{1}),
       Bind(".1.4", snmp::Asn1Type::Integer, std::int64_t{-2})}});
  Getter getter(client, {{"name", ".1.1"}, {"errors", ".1.2"}, {"missing", ".1.3"}, {"noDot", "1.4"}},
                {{"errors", "float"}, {"name", "float"}});
  auto values = getter.FetchItems();
  ASSERT_TRUE(values) << values.error().Text();
  // Both names prefer float: the counter 7 becomes 7.0, while "sw1" is no number and stays text.
  EXPECT_EQ(*values, (ValueMap{{"name", std::string("sw1")}, {"errors", 7.0}}))
      << "absent objects, unknown names and OIDs written without the leading dot leave no entry";
  ASSERT_EQ(client.gets.size(), 1u);
  // The request follows the sorted names: errors, missing, name, noDot.
  EXPECT_EQ(client.gets[0], (std::vector<std::string>{".1.2", ".1.3", ".1.1", "1.4"}));
}

TEST(Getter, NoSuchNameCountsAsNoError) {
  FakeClient client;
  // Status 2 does not discard the answer: the Null binding costs only its own entry, and b is
  // still read.
  client.getAnswers.push_back(snmp::SnmpResponse{
      2, {Bind(".1.1", snmp::Asn1Type::Null), Bind(".1.2", snmp::Asn1Type::Gauge32, std::uint64_t{3})}});
  Getter getter(client, {{"a", ".1.1"}, {"b", ".1.2"}}, {});
  rw::testing::LogCapture log;
  auto values = getter.FetchItems();
  ASSERT_TRUE(values) << values.error().Text();
  EXPECT_EQ(*values, (ValueMap{{"b", std::uint64_t{3}}}));
  EXPECT_EQ(log.Count("failed to parse oid value: {Name:.1.1 Type:Null Value:<nil>}"), 1u) << log.Text();
  EXPECT_EQ(log.Count("level=error"), 2u) << "the decoder's line and the getter's\n" << log.Text();
}

TEST(Getter, AnotherErrorStatusFailsTheWholeFetch) {
  FakeClient client;
  // 51 items take two requests. The first succeeds, yet its value is not returned once the second
  // reports status 5.
  client.getAnswers.push_back(snmp::SnmpResponse{0, {Bind(".1.3.6.1.9.0", snmp::Asn1Type::Integer, std::int64_t{1})}});
  client.getAnswers.push_back(snmp::SnmpResponse{5, {}});
  Getter getter(client, Items(51), {});
  auto values = getter.FetchItems();
  ASSERT_FALSE(values);
  EXPECT_EQ(values.error().Text(), "snmp client returned error code: 5");
  EXPECT_TRUE(errors::Is(values.error(), ErrSnmpErrorCode));
}

TEST(Getter, ARequestErrorIsReturnedUnchanged) {
  FakeClient client;
  client.getAnswers.push_back(Fail(Error("request timeout (after 0 retries)")));
  Getter getter(client, Items(3), {});
  auto values = getter.FetchItems();
  ASSERT_FALSE(values);
  EXPECT_EQ(values.error().Text(), "request timeout (after 0 retries)");
}

TEST(Getter, SharedOidIsAskedPerNameAndTheLaterNameWins) {
  FakeClient client;
  client.getAnswers.push_back(snmp::SnmpResponse{0,
                                                 {Bind(".1.1", snmp::Asn1Type::Integer, std::int64_t{1}),
                                                  Bind(".1.1", snmp::Asn1Type::Integer, std::int64_t{2})}});
  // Both names are asked, but the result has one entry: b, with the value 2 of the second binding.
  Getter getter(client, {{"a", ".1.1"}, {"b", ".1.1"}}, {});
  auto values = getter.FetchItems();
  ASSERT_TRUE(values);
  EXPECT_EQ(*values, (ValueMap{{"b", std::int64_t{2}}}));
  EXPECT_EQ(client.gets[0].size(), 2u);
}

}  // namespace
}  // namespace rw::fetch
