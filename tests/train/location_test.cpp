/*
 * Runs the poller of one device against a fake client and checks what reaches the metrics, the
 * returned status and the log. A cycle connects if no earlier one has, runs the getter and then
 * the walkers, records the map of each fetcher that succeeded and closes with "connected". That
 * value is false only when every fetcher failed, and then the joined errors are returned. The
 * tests script the client through the pointer that Make leaves in the fixture.
 */
#include "train/location.hpp"

#include <gtest/gtest.h>

#include "recording_metrics.hpp"
#include "support/fake_snmp_client.hpp"
#include "support/log_capture.hpp"

namespace rw::train {
namespace {

using snmp::Asn1Type;
using snmp::testing::Bind;

// A client whose Connect fails until told otherwise.
class Client : public snmp::testing::FakeClient {
 public:
  // While set, Connect fails with it; the count below includes failed attempts.
  std::optional<Error> connectError;
  int connects = 0;
  Status Connect() override {
    ++connects;
    if (connectError) return Fail(*connectError);
    return {};
  }
};

class Poller : public ::testing::Test {
 protected:
  // Owned by the poller that Make returned last, so it is valid only while that poller lives.
  Client* client = nullptr;
  std::shared_ptr<testing::RecordingMetrics> metrics = std::make_shared<testing::RecordingMetrics>();
  Context ctx;

  std::unique_ptr<location> Make(const std::map<std::string, std::string>& items,
                                 const std::map<std::string, fetch::WalkItem>& walks = {}) {
    auto conn = std::make_unique<Client>();
    // Taken before the move below, which leaves `conn` empty.
    client = conn.get();
    return std::make_unique<location>("sw1", "switches", "10.0.0.5", std::move(conn), metrics, items,
                                      std::map<std::string, std::string>{}, walks);
  }
};

TEST_F(Poller, StringNamesTypeLocationAndAddress) {
  auto poller = Make({});
  EXPECT_EQ(poller->String(), "'switches' (sw1 - 10.0.0.5)");
}

TEST_F(Poller, ConnectsOnceThenRecordsEveryCycle) {
  auto poller = Make({{"up", ".1.1"}});
  client->connectError = Error("error establishing connection to host: no such host");
  Status first = poller->Run(ctx);
  ASSERT_FALSE(first);
  EXPECT_EQ(
      first.error().Text(),
      "device 'switches' (sw1 - 10.0.0.5) unable to connect: error establishing connection to host: no such host");
  EXPECT_TRUE(metrics->Calls().empty()) << "nothing is recorded before the connect succeeds";

  client->connectError.reset();
  client->getAnswers.push_back(snmp::SnmpResponse{0, {Bind(".1.1", Asn1Type::TimeTicks, std::uint64_t{5})}});
  ASSERT_TRUE(poller->Run(ctx));
  ASSERT_TRUE(poller->Run(ctx));
  // The failed attempt and the one that succeeded; the third Run adds none.
  EXPECT_EQ(client->connects, 2) << "no connect once one has succeeded";
  auto calls = metrics->Calls();
  // Two cycles of two records each: the getter's map, then "connected".
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].from, "switches_sw1");
  EXPECT_EQ(calls[0].values, (ValueMap{{"up", std::uint64_t{5}}}));
  EXPECT_EQ(calls[1].values, (ValueMap{{"connected", true}}));
}

TEST_F(Poller, EveryFetcherFailingRecordsDisconnectedAndJoinsTheErrors) {
  auto poller = Make({{"up", ".1.1"}}, {{"ifTable", fetch::WalkItem{".1.2", 1, 1, {{"d", 0, ""}}}}});
  client->getAnswers.push_back(Fail(Error("request timeout (after 0 retries)")));
  client->walkError = Error("request timeout (after 0 retries)");
  Status status = poller->Run(ctx);
  ASSERT_FALSE(status);
  // The getter's error and the walker's, one per line; they read the same because both were given
  // the same text.
  EXPECT_EQ(status.error().Text(), "request timeout (after 0 retries)\nrequest timeout (after 0 retries)");
  auto calls = metrics->Calls();
  // A failed fetcher records no map, not even an empty one, so "connected" stands alone.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].values, (ValueMap{{"connected", false}}));
}

TEST_F(Poller, OneAnsweringFetcherIsEnough) {
  auto poller = Make({{"up", ".1.1"}}, {{"a", fetch::WalkItem{".1.2", 1, 1, {{"d", 0, ""}}}},
                                        {"b", fetch::WalkItem{".1.3", 1, 1, {{"d", 0, ""}}}}});
  client->getAnswers.push_back(Fail(Error("request timeout (after 0 retries)")));
  // The fake gives these bindings to both walks, whatever their root, so the value 3 turns up
  // under each walker's name. A key is the walk's name, a dot, the row index, an underscore and
  // the field's name: row 1 of walk "a" with field "d" gives "a.1_d".
  client->walkBindings = {Bind(".1.2.1", Asn1Type::Integer, std::int64_t{3})};
  Status status = poller->Run(ctx);
  ASSERT_TRUE(status) << status.error().Text();
  auto calls = metrics->Calls();
  ASSERT_EQ(calls.size(), 3u) << "two walkers' maps, then connected";
  EXPECT_EQ(calls[0].values, (ValueMap{{"a.1_d", std::int64_t{3}}}));
  EXPECT_EQ(calls[1].values, (ValueMap{{"b.1_d", std::int64_t{3}}}));
  EXPECT_EQ(calls[2].values, (ValueMap{{"connected", true}}));
  // Walkers run in the order of the map's keys, "a" before "b".
  EXPECT_EQ(client->walks, (std::vector<std::string>{".1.2", ".1.3"}));
}

// With no items the getter sends no request, yet counts as having succeeded. Its empty map is
// recorded, and one success is enough for "connected" to be true although the walk timed out.
TEST_F(Poller, WithoutScalarItemsTheEmptyGetterKeepsTheDeviceConnected) {
  auto poller = Make({}, {{"a", fetch::WalkItem{".1.2", 1, 1, {{"d", 0, ""}}}}});
  client->walkError = Error("request timeout (after 0 retries)");
  ASSERT_TRUE(poller->Run(ctx));
  auto calls = metrics->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].values.empty());
  EXPECT_EQ(calls[1].values, (ValueMap{{"connected", true}}));
  EXPECT_TRUE(client->gets.empty());
}

// A walk whose columns are not total_fields in number is one error line, the walker's, naming the
// device, whether or not the device's other fetchers answered.
TEST_F(Poller, AWalkThatCannotBeLaidOutIsLoggedOnce) {
  // With the getter answering, the walk's failure shows only in the log; with the getter failing
  // too, the cycle fails as a whole.
  for (bool getterAnswers : {true, false}) {
    auto poller = Make({{"up", ".1.1"}}, {{"ifTable", fetch::WalkItem{".1.2", 1, 3, {{"d", 0, ""}}}}});
    client->getAnswers.push_back(getterAnswers ? Result<snmp::SnmpResponse>(snmp::SnmpResponse{
                                                     0, {Bind(".1.1", Asn1Type::TimeTicks, std::uint64_t{5})}})
                                               : Fail(Error("request timeout (after 0 retries)")));
    // Two columns with one row each, where the walk item says 3.
    client->walkBindings = {Bind(".1.2.1.1.1", Asn1Type::Integer, std::int64_t{1}),
                            Bind(".1.2.1.2.1", Asn1Type::Integer, std::int64_t{2})};
    // In place before Run, and new in each pass, so the count of 1 is for that cycle alone.
    rw::testing::LogCapture log;
    Status status = poller->Run(ctx);
    EXPECT_EQ(log.Count("level=error"), 1u) << log.Text();
    EXPECT_EQ(log.Count("walked columns do not match total_fields (2 found, total_fields 3), nothing recorded: "
                        "walker: ifTable, device 'switches' (sw1 - 10.0.0.5)"),
              1u)
        << log.Text();
    if (getterAnswers) {
      EXPECT_TRUE(status);
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().Text(), "request timeout (after 0 retries)") << "the walk's error is not logged again";
    }
    const auto calls = metrics->Calls();
    ASSERT_FALSE(calls.empty());
    // The metrics are shared by both passes, so the calls of the first are still there in the
    // second; the last one is this cycle's "connected".
    EXPECT_EQ(calls.back().values, (ValueMap{{"connected", getterAnswers}}));
    for (const auto& call : calls) EXPECT_FALSE(call.values.contains("ifTable.1_d")) << "nothing of the walk recorded";
  }
}

}  // namespace
}  // namespace rw::train
