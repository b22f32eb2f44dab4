/*
 * Covers the metrics section from validation to publication: which configurations are refused and
 * with what text, what Configure registers for each accepted one, and how the build information
 * appears after a delay. Each configuring test has its own context, wait group and registry, so
 * series and background tasks do not leak between tests. The build information is published by a
 * task that the wait group tracks and the context can cancel, so tests wait on the group to learn
 * that the task has ended.
 */
#include "metrics/module.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "chainmonitoring/store.hpp"

namespace rw::metrics {
namespace {

using namespace std::chrono_literals;

// One enabled type is enough to be valid, but each enabled type must also be usable: chain
// monitoring does not excuse a zero Prometheus port. The port is examined only when Prometheus is
// on, and only zero is refused.
TEST(MetricsValidate, Texts) {
  struct Case {
    const char* what;
    std::optional<Config> config;
    const char* error;  // null: valid
  };
  const Case cases[] = {
      {"absent section", std::nullopt, "config cannot be nil"},
      {"nothing on", Config{false, std::nullopt}, "no metrics types enabled"},
      {"prometheus off", Config{false, PrometheusConfig{9100, false}}, "no metrics types enabled"},
      {"prometheus on, no port", Config{false, PrometheusConfig{0, true}},
       "port cannot be zero when prometheus is enabled"},
      {"both on, no port", Config{true, PrometheusConfig{0, true}}, "port cannot be zero when prometheus is enabled"},
      {"chain monitoring only", Config{true, std::nullopt}, nullptr},
      {"chain monitoring, prometheus off", Config{true, PrometheusConfig{9100, false}}, nullptr},
      {"prometheus on", Config{false, PrometheusConfig{9100, true}}, nullptr},
      {"negative port is not examined", Config{false, PrometheusConfig{-5, true}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An absent section reaches Validate as a null pointer, which must give an error and not be
    // dereferenced.
    const Status st = Validate(c.config ? &*c.config : nullptr);
    if (c.error == nullptr) {
      EXPECT_TRUE(st.has_value());
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().Text(), c.error);
    }
  }
}

// The moment is 14:12:32.250 UTC with an offset of two hours, so the published start time must
// read 16:12:32+02:00, without the fraction.
BuildInfoConfig SomeBuild() {
  return BuildInfoConfig{
      true, "railwarden", "1.4.3", "Fri Apr 25 14:12:32 UTC 2025",
      ZonedTime{std::chrono::sys_days{std::chrono::April / 25 / 2025} + 14h + 12min + 32s + 250ms, 2h}};
}

// Lists only what Collect returns, so a registered family that has no series yet does not appear.
std::vector<std::string> FamilyNames(const Registry& registry) {
  std::vector<std::string> names;
  for (const auto& f : registry.Collect()) names.push_back(f.name);
  return names;
}

// A module instance of its own, with its own registry, context and wait group.
class MetricsConfigure : public ::testing::Test {
 protected:
  // Cancelling comes first: an enabled Prometheus section leaves a task waiting for its 60-second
  // period, and Wait alone would block until that had passed.
  void TearDown() override {
    ctx.Cancel();
    wg.Wait();
  }
  Context ctx;
  WaitGroup wg;
  Registry registry;
  // Declared last, so it is destroyed before the registry, wait group and context it was
  // configured with.
  metrics m;
};

// A refused section must not leave the instance half configured: the flag and both parts stay
// unset.
TEST_F(MetricsConfigure, RefusedSectionLeavesTheInstanceUntouched) {
  const Config off{false, PrometheusConfig{9100, false}};
  const Status st = m.Configure(ctx, wg, &off, SomeBuild(), registry);
  ASSERT_FALSE(st.has_value());
  EXPECT_FALSE(m.configured);
  EXPECT_FALSE(m.cm);
  EXPECT_FALSE(m.prom);
  // serveMetrics returns a callable, and the second pair of parentheses runs it right here. It has
  // to return at once, or the test would hang.
  m.serveMetrics(wg, {})();  // does nothing
}

TEST_F(MetricsConfigure, ChainMonitoringOnlyServesNothing) {
  const Config chainOnly{true, std::nullopt};
  ASSERT_TRUE(m.Configure(ctx, wg, &chainOnly, SomeBuild(), registry).has_value());
  EXPECT_TRUE(m.configured);
  EXPECT_TRUE(m.cm->enabled);
  EXPECT_FALSE(m.prom);
  m.serveMetrics(wg, {})();
}

// A disabled Prometheus section still creates the part and keeps its port, but its family pointers
// stay null.
TEST_F(MetricsConfigure, DisabledPrometheusRegistersNothing) {
  const Config cfg{true, PrometheusConfig{9100, false}};
  ASSERT_TRUE(m.Configure(ctx, wg, &cfg, SomeBuild(), registry).has_value());
  ASSERT_TRUE(m.prom);
  EXPECT_FALSE(m.prom->enabled);
  EXPECT_EQ(m.prom->port, 9100);
  EXPECT_EQ(m.prom->trainMode, nullptr);
  EXPECT_EQ(m.prom->buildInfo, nullptr);
  // No family was registered: a family of the same name and another kind is still accepted.
  EXPECT_NO_THROW(registry.Register<Gauge>("http_requests_total"));
  m.serveMetrics(wg, {})();
}

TEST_F(MetricsConfigure, EnabledPrometheusRegistersTheStandardFamiliesWithoutSeries) {
  const Config cfg{false, PrometheusConfig{9100, true}};
  ASSERT_TRUE(m.Configure(ctx, wg, &cfg, SomeBuild(), registry).has_value());
  EXPECT_EQ(m.prom->buildInfoPeriod, 60s);
  EXPECT_TRUE(FamilyNames(registry).empty());  // families without series are left out

  // The names are taken: series added to each family show under them.
  m.prom->amqpMessageCount->Add({{"topic", "t"}, {"message_type", "m"}, {"result", "ok"}, {"direction", "in"}});
  m.prom->amqpMessageDuration->Add({{"topic", "t"}}, DefaultBuckets());
  m.prom->httpRequestCount->Add({{"path", "/"}});
  m.prom->httpRequestDuration->Add({{"path", "/"}}, DefaultBuckets());
  m.prom->httpSendCount->Add({{"path", "/"}});
  m.prom->httpSendDuration->Add({{"path", "/"}}, DefaultBuckets());
  m.prom->udpSendCount->Add({{"device", "d"}});
  m.prom->udpReceiveCount->Add({{"device", "d"}});
  m.prom->trainMode->Add({{"source", "s"}, {"trainmode", "x"}});
  auto names = FamilyNames(registry);
  // Sorted so that the comparison does not depend on the order in which Collect returns the
  // families.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"amqp_duration_time_seconds", "amqp_messages_total", "http_requests_total",
                                             "http_response_time_seconds", "http_send_count", "http_send_time_seconds",
                                             "trainmode", "udp_receive_count", "udp_send_count"}));
  EXPECT_EQ(DefaultBuckets(), (Histogram::BucketBoundaries{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10}));
  // Chain monitoring is off in this configuration, yet its store has a lock once Prometheus is
  // enabled.
  EXPECT_NE(chainmonitoring::StoreInstance().metricsLock, nullptr);
}

// The short period replaces the default of a minute, so the publication can be awaited.
TEST(BuildInfo, PublishedOnceAfterItsPeriod) {
  Context ctx;
  WaitGroup wg;
  Registry registry;
  const BuildInfoConfig build = SomeBuild();
  auto prom = newPrometheusMetrics(ctx, wg, PrometheusConfig{9100, true}, &build, registry, 300ms);
  ASSERT_NE(prom->buildInfo, nullptr);
  auto families = [&] {
    std::vector<MetricFamily> out;
    for (auto& f : registry.Collect()) {
      if (f.name == "build_info") out.push_back(f);
    }
    return out;
  };
  // (Not before its period: NotPublishedWhenTheProgramStopsFirst, with a period no test outlives.)
  auto done = std::async(std::launch::async, [&wg] { wg.Wait(); });
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready);  // the task ends after publishing
  const auto published = families();
  ASSERT_EQ(published.size(), 1u);
  ASSERT_EQ(published[0].metric.size(), 1u);
  EXPECT_EQ(published[0].metric[0].gauge.value, 1);
  // The labels come back in order of their names, not in the order of the config's fields.
  EXPECT_EQ(published[0].metric[0].label,
            (std::vector<ClientMetric::Label>{{"application_name", "railwarden"},
                                              {"build_date", "Fri Apr 25 14:12:32 UTC 2025"},
                                              {"cxx_version", std::string(ToolchainVersion())},
                                              {"start_time", "2025-04-25T16:12:32+02:00"},
                                              {"version", "1.4.3"}}));
}

TEST(BuildInfo, NotPublishedWhenTheProgramStopsFirst) {
  Context ctx;
  WaitGroup wg;
  Registry registry;
  const BuildInfoConfig build = SomeBuild();
  auto prom = newPrometheusMetrics(ctx, wg, PrometheusConfig{9100, true}, &build, registry);
  for (const auto& f : registry.Collect()) EXPECT_NE(f.name, "build_info") << "not before its period of a minute";
  // Without the cancellation the task would still be waiting out its minute, longer than the 30
  // seconds allowed below.
  ctx.Cancel();
  auto done = std::async(std::launch::async, [&wg] { wg.Wait(); });
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
  for (const auto& f : registry.Collect()) EXPECT_NE(f.name, "build_info");
}

// With the build information disabled, the name stays free for a family of another kind, and no
// task joins the group, so Wait returns at once even though nothing is cancelled.
TEST(BuildInfo, DisabledMeansNoFamilyAndNoTask) {
  Context ctx;
  WaitGroup wg;
  Registry registry;
  BuildInfoConfig build = SomeBuild();
  build.Enabled = false;
  auto prom = newPrometheusMetrics(ctx, wg, PrometheusConfig{9100, true}, &build, registry);
  EXPECT_EQ(prom->buildInfo, nullptr);
  EXPECT_NO_THROW(registry.Register<Counter>("build_info"));
  wg.Wait();  // nothing was added
}

TEST(BuildInfo, StartTimeToTheSecondWithItsZone) {
  using std::chrono::sys_days;
  // One millisecond before the new year: rounding to the nearest second would give 2025, so the
  // expected 23:59:59 proves that the fraction is cut off.
  const auto at = sys_days{std::chrono::December / 31 / 2024} + 23h + 59min + 59s + 999ms;
  EXPECT_EQ(FormatStartTime({at, 0s}), "2024-12-31T23:59:59Z");
  // The offset is added to the time as well as printed, so two hours carry the date into 2025,
  // while minus five and a half hours give 18:29:59 on the same day.
  EXPECT_EQ(FormatStartTime({at, 2h}), "2025-01-01T01:59:59+02:00");
  EXPECT_EQ(FormatStartTime({at, -(5h + 30min)}), "2024-12-31T18:29:59-05:30");
  const BuildInfoConfig made = NewBuildInfoConfig("railwarden", "1.4.3", "today", at);
  EXPECT_TRUE(made.Enabled);
  EXPECT_EQ(made.AppName, "railwarden");
  // The config keeps the full moment, milliseconds included; only the formatting drops them.
  EXPECT_EQ(made.StartTime.at, at);
  EXPECT_TRUE(ToolchainVersion().starts_with("g++ ") || ToolchainVersion().starts_with("clang "));
}

}  // namespace
}  // namespace rw::metrics
