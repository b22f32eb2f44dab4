// What a poller records in the poll statistics: each fetcher's duration from the steady clock, its
// last success from the wall clock, its failures by reason, a failed connect or a cycle ended by an
// exception counted against every fetcher it kept from its outcome, and nothing for a cycle the
// shut-down cut short. Both clocks are the test's own.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <new>

#include "recording_metrics.hpp"
#include "snmp/transport.hpp"
#include "support/fake_snmp_client.hpp"
#include "support/log_capture.hpp"
#include "support/parsed_exposition.hpp"
#include "train/location.hpp"
#include "train/starter.hpp"

namespace rw::train {
namespace {

using namespace std::chrono_literals;
using devicemetrics::PollFailure;
using devicemetrics::PollStatistics;
using snmp::Asn1Type;
using snmp::testing::Bind;

// A device whose answers take time on the test's steady clock, and whose connect may fail.
class SlowDevice : public snmp::testing::FakeClient {
 public:
  explicit SlowDevice(std::chrono::steady_clock::time_point& now) : now_(now) {}
  std::optional<Error> connectError;
  std::chrono::nanoseconds getTakes{0}, walkTakes{0};
  bool getThrows = false, walkThrows = false;  // out of memory
  std::stop_token cancel;

  Status Connect() override {
    if (connectError) return Fail(*connectError);
    return {};
  }
  Result<snmp::SnmpResponse> Get(const std::vector<std::string>& oids) override {
    now_ += getTakes;
    if (getThrows) throw std::bad_alloc();
    return FakeClient::Get(oids);
  }
  Status Walk(std::string_view root, const snmp::WalkFunc& fn) override {
    now_ += walkTakes;
    if (walkThrows) throw std::bad_alloc();
    return FakeClient::Walk(root, fn);
  }
  void CancelWith(std::stop_token token) override { cancel = std::move(token); }

 private:
  std::chrono::steady_clock::time_point& now_;
};

// 2025-04-25T14:12:32Z and one poll interval later.
const std::chrono::system_clock::time_point kFirst{1745590352s};
const std::chrono::system_clock::time_point kSecond = kFirst + 30s;

class PollerStatistics : public ::testing::Test {
 protected:
  std::chrono::steady_clock::time_point now{};
  std::chrono::system_clock::time_point wall = kFirst;
  SlowDevice* device = nullptr;
  std::shared_ptr<PollStatistics> statistics = std::make_shared<PollStatistics>("417", "TYPEA", "");
  std::shared_ptr<testing::RecordingMetrics> metrics = std::make_shared<testing::RecordingMetrics>();
  Context ctx;

  std::unique_ptr<location> Make(fetch::WalkItem table = fetch::WalkItem{".1.2", 1, 1, {{"d", 0, ""}}}) {
    auto conn = std::make_unique<SlowDevice>(now);
    device = conn.get();
    PollClocks clocks{[this] { return wall; }, [this] { return now; }};
    return std::make_unique<location>(
        "sw1", "switches", "10.0.0.5", std::move(conn), metrics, std::map<std::string, std::string>{{"up", ".1.1"}},
        std::map<std::string, std::string>{}, std::map<std::string, fetch::WalkItem>{{"ifTable", std::move(table)}},
        statistics, std::move(clocks));
  }

  // The sample of one series of switches_sw1 as the scrape writes it; "absent" without the series.
  std::string Sample(std::string_view family, std::string_view fetcher, std::string_view reason = {}) const {
    std::string text;
    statistics->AppendText(text);
    std::string head = fmt::format(R"({}{{device="switches_sw1",fetcher="{}",)", family, fetcher);
    if (!reason.empty()) head += fmt::format(R"(reason="{}",)", reason);
    head += R"(rsu_number="417",sub_train_type="",train_type="TYPEA"} )";
    const std::size_t at = text.find(head);
    if (at == std::string::npos) return "absent";
    const std::size_t from = at + head.size();
    return text.substr(from, text.find('\n', from) - from);
  }
  std::string Duration(std::string_view fetcher) const { return Sample(devicemetrics::kPollDurationFamily, fetcher); }
  std::string LastSuccess(std::string_view fetcher) const {
    return Sample(devicemetrics::kPollLastSuccessFamily, fetcher);
  }
  std::string Failures(std::string_view fetcher, std::string_view reason) const {
    return Sample(devicemetrics::kPollFailuresFamily, fetcher, reason);
  }
};

TEST_F(PollerStatistics, DurationsFromTheSteadyClockAndSuccessesFromTheWallClock) {
  auto poller = Make();
  EXPECT_EQ(LastSuccess("getter"), "0") << "every series exists from the poller's creation";
  device->getTakes = 12ms;
  device->walkTakes = 480ms;
  device->getAnswers.push_back(snmp::SnmpResponse{0, {Bind(".1.1", Asn1Type::Integer, std::int64_t{1})}});
  device->walkError = Error(snmp::ErrRequestTimeout);
  ASSERT_TRUE(poller->Run(ctx)) << "the getter answered";
  EXPECT_EQ(Duration("getter"), "0.012");
  EXPECT_EQ(LastSuccess("getter"), "1745590352");
  EXPECT_EQ(Duration("walker:ifTable"), "0.48");
  EXPECT_EQ(LastSuccess("walker:ifTable"), "0");
  EXPECT_EQ(Failures("walker:ifTable", "timeout"), "1");
  EXPECT_EQ(Failures("getter", "timeout"), "0");

  // The next cycle: the walk answers, the getter is refused.
  wall = kSecond;
  device->walkError.reset();
  device->walkBindings = {Bind(".1.2.1", Asn1Type::Integer, std::int64_t{3})};
  device->walkTakes = 20ms;
  device->getAnswers.push_back(Fail(Wrap(snmp::ErrConnectionRefused, "read udp 10.0.0.5:161: Connection refused")));
  ASSERT_TRUE(poller->Run(ctx));
  EXPECT_EQ(Duration("getter"), "0.012") << "a refusal that took no time on the clock";
  EXPECT_EQ(Failures("getter", "refused"), "1");
  EXPECT_EQ(LastSuccess("getter"), "1745590352") << "the last success stays";
  EXPECT_EQ(Duration("walker:ifTable"), "0.02");
  EXPECT_EQ(LastSuccess("walker:ifTable"), "1745590382");
  EXPECT_EQ(Failures("walker:ifTable", "timeout"), "1") << "counters only grow";
}

TEST_F(PollerStatistics, AFailedConnectCountsAgainstEveryFetcher) {
  auto poller = Make();
  const Error lookup = Wrap(snmp::ErrNameResolution, "lookup sw1.train: Name or service not known");
  device->connectError = Wrap(lookup, "error establishing connection to host: " + lookup.Text());
  device->getTakes = 5ms;
  ASSERT_FALSE(poller->Run(ctx));
  ASSERT_FALSE(poller->Run(ctx));
  for (std::string_view fetcher : {"getter", "walker:ifTable"}) {
    EXPECT_EQ(Failures(fetcher, "name_resolution"), "2") << fetcher;
    EXPECT_EQ(Failures(fetcher, "other"), "0") << fetcher;
    EXPECT_EQ(Duration(fetcher), "0") << "nothing ran";
    EXPECT_EQ(LastSuccess(fetcher), "0");
  }

  device->connectError = Error("SNMPv3 user name is required");
  ASSERT_FALSE(poller->Run(ctx));
  EXPECT_EQ(Failures("walker:ifTable", "other"), "1");

  device->connectError.reset();
  ASSERT_TRUE(poller->Run(ctx));
  EXPECT_EQ(Duration("getter"), "0.005");
  EXPECT_EQ(LastSuccess("walker:ifTable"), "1745590352");
  EXPECT_EQ(Failures("getter", "name_resolution"), "2");
}

// Out of memory in the middle of a cycle: the task runner logs the exception (it passes through),
// and the fetcher it hit and those after it count it under "other", so the failures explain every
// cycle that recorded nothing.
TEST_F(PollerStatistics, ACycleEndedByAnExceptionCountsAsOther) {
  auto poller = Make();
  device->walkThrows = true;
  EXPECT_THROW(static_cast<void>(poller->Run(ctx)), std::bad_alloc);
  EXPECT_EQ(Failures("getter", "other"), "0") << "the getter had delivered";
  EXPECT_EQ(Failures("walker:ifTable", "other"), "1");

  device->getThrows = true;
  EXPECT_THROW(static_cast<void>(poller->Run(ctx)), std::bad_alloc);
  EXPECT_EQ(Failures("getter", "other"), "1");
  EXPECT_EQ(Failures("walker:ifTable", "other"), "2") << "kept from running by the getter's exception";

  device->getThrows = device->walkThrows = false;
  ASSERT_TRUE(poller->Run(ctx));
  EXPECT_EQ(Failures("walker:ifTable", "other"), "2");
}

// The shut-down ends the request under way (the client watches the context the poller hands it):
// the cycle records nothing more, counts no failure, and says it was cancelled.
TEST_F(PollerStatistics, ACycleCutShortByTheShutDownRecordsNothingMore) {
  auto poller = Make();
  device->getAnswers.push_back(snmp::SnmpResponse{0, {Bind(".1.1", Asn1Type::Integer, std::int64_t{1})}});
  device->walkError = Wrap(ErrCancelled, "request cancelled");
  Status status = poller->Run(ctx);
  ASSERT_FALSE(status);
  EXPECT_TRUE(errors::Is(status.error(), ErrCancelled)) << status.error().Text();
  const auto calls = metrics->Calls();
  ASSERT_EQ(calls.size(), 1u) << "the getter's values, and no connected value after them";
  EXPECT_EQ(calls[0].values, (ValueMap{{"up", std::int64_t{1}}}));
  EXPECT_EQ(LastSuccess("getter"), "1745590352");
  for (std::string_view reason : {"timeout", "other", "decode"}) {
    EXPECT_EQ(Failures("walker:ifTable", reason), "0") << reason;
  }
  EXPECT_FALSE(device->cancel.stop_requested());
  ctx.Cancel();
  EXPECT_TRUE(device->cancel.stop_requested()) << "the client was given the context's token";
}

// A table that cannot be laid out, polled every second for ten minutes: every cycle counts as a
// decode failure, and the log gets its first line and then one per kMaxLogLines + 1 cycles (as the
// task runner logs a device's repeated failures), each naming walker and device; then one line
// when the table can be laid out again, and a new run's first failure at once.
TEST_F(PollerStatistics, ATableThatCannotBeLaidOutIsCountedEveryCycleAndLoggedNowAndThen) {
  auto poller = Make(fetch::WalkItem{".1.2", 1, 3, {{"d", 0, ""}}});
  const std::vector<snmp::VarBind> twoColumns = {Bind(".1.2.1.1.1", Asn1Type::Integer, std::int64_t{1}),
                                                 Bind(".1.2.1.2.1", Asn1Type::Integer, std::int64_t{2})};
  std::vector<snmp::VarBind> threeColumns = twoColumns;
  threeColumns.push_back(Bind(".1.2.1.3.1", Asn1Type::Integer, std::int64_t{3}));
  const std::string where = "walker: ifTable, device 'switches' (sw1 - 10.0.0.5)";
  constexpr int kCycles = 600;
  device->walkBindings = twoColumns;
  {
    rw::testing::LogCapture log;
    for (int i = 0; i < kCycles; ++i) ASSERT_TRUE(poller->Run(ctx)) << "the getter answered";
    const std::size_t lines = 1 + (kCycles - 1) / (kMaxLogLines + 1);
    EXPECT_EQ(lines, 12u);
    EXPECT_EQ(log.Count("level="), lines) << log.Text().substr(0, 2000);
    EXPECT_EQ(log.Count("level=error msg=\"walked columns do not match total_fields (2 found, total_fields 3), "
                        "nothing recorded: " +
                        where + "\""),
              lines);
  }
  EXPECT_EQ(Failures("walker:ifTable", "decode"), std::to_string(kCycles));

  device->walkBindings = threeColumns;
  {
    rw::testing::LogCapture log;
    ASSERT_TRUE(poller->Run(ctx));
    ASSERT_TRUE(poller->Run(ctx));
    EXPECT_EQ(log.Count("level="), 1u) << log.Text();
    EXPECT_EQ(log.Count("level=info msg=\"walked columns match total_fields again (3), recorded again: " + where), 1u)
        << log.Text();
  }
  EXPECT_EQ(LastSuccess("walker:ifTable"), "1745590352");

  device->walkBindings = twoColumns;
  {
    rw::testing::LogCapture log;
    ASSERT_TRUE(poller->Run(ctx));
    EXPECT_EQ(log.Count("level=error"), 1u) << log.Text();
  }
  EXPECT_EQ(Failures("walker:ifTable", "decode"), std::to_string(kCycles + 1));
}

TEST(StarterStatistics, EveryPollerGetsItsFetchersSeries) {
  service::SNMPConfig snmp;
  service::TrainConfig train;
  train.HostIP = "127.0.0.40";
  service::RangeSettings range;
  range.Switches = std::make_shared<service::DeviceEntry>();
  range.Switches->ResolvedVersion = snmp::kVersion2c;
  range.Switches->Location = {{"a", service::Location{"0.0.0.1", "", {}}}, {"b", service::Location{"0.0.0.2", "", {}}}};
  range.Switches->SNMPItems = {{"sysName", ".1.3.6.1.2.1.1.5.0"}};
  range.Switches->WalkItems = {{"ifTable", fetch::WalkItem{".1.3.6.1.2.1.2.2", 1, 1, {{"d", 0, ""}}}}};
  auto statistics = std::make_shared<PollStatistics>("417", "TYPEA", "");
  auto starter = NewStarter(snmp, train, range, std::make_shared<testing::RecordingMetrics>(), statistics);
  Context ctx;
  WaitGroup wg;
  starter->Start(ctx, wg);
  ctx.Cancel();
  wg.Wait();
  std::vector<std::pair<std::string, std::string>> series;
  std::string text;
  statistics->AppendText(text);
  const auto families = rw::testing::ParsedExposition(text);
  for (const auto& one : families.at(0).series) {
    series.emplace_back(one.labels.at("device"), one.labels.at("fetcher"));
  }
  EXPECT_EQ(series, (std::vector<std::pair<std::string, std::string>>{{"switches_a", "getter"},
                                                                      {"switches_a", "walker:ifTable"},
                                                                      {"switches_b", "getter"},
                                                                      {"switches_b", "walker:ifTable"}}));
}

}  // namespace
}  // namespace rw::train
