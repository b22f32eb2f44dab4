// The registry's own risks: one series per label set, the exposed order, histogram buckets, and
// updates from several threads at once (run under TSan by the sanitizer suite).
#include "metrics/registry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

#include "metrics/text_format.hpp"

namespace rw::metrics {
namespace {

// Collects afresh on each call and writes the result as exposed text, so a check on this string
// covers collecting and writing together.
std::string Text(const Registry& registry) {
  std::string out;
  AppendFamilies(out, registry.Collect());
  return out;
}

TEST(MetricsFamily, SameLabelsGiveTheSameSeries) {
  Registry registry;
  auto& family = registry.Register<Counter>("c_total");
  // The checks below compare addresses, so the reference handed out here must stay valid while
  // further series are added to the family.
  Counter& first = family.Add({{"code", "200"}, {"path", "/"}});
  first.Increment();
  EXPECT_EQ(&family.Add({{"path", "/"}, {"code", "200"}}), &first);  // the order written does not matter
  // A subset of the labels is a series of its own.
  EXPECT_NE(&family.Add({{"code", "200"}}), &first);
  EXPECT_NE(&family.Add({{"code", "200"}, {"path", "/x"}}), &first);
  // Registering a known name with the same type returns the existing family.
  EXPECT_EQ(&registry.Register<Counter>("c_total"), &family);
  // The later lookups of the same label set did not start the count anew.
  EXPECT_EQ(first.Value(), 1);
}

TEST(MetricsFamily, SeriesSortedByLabelValuesAndLabelsByName) {
  Registry registry;
  auto& family = registry.Register<Gauge>("g", "G.");
  // Neither the codes nor the label names are given in sorted order, so the expected text can only
  // come from sorting: code before method, 200 before 503.
  for (const char* code : {"503", "200", "404", "500"}) family.Add({{"method", "GET"}, {"code", code}}).Set(1);
  EXPECT_EQ(Text(registry),
            "# HELP g G.\n"
            "# TYPE g gauge\n"
            "g{code=\"200\",method=\"GET\"} 1\n"
            "g{code=\"404\",method=\"GET\"} 1\n"
            "g{code=\"500\",method=\"GET\"} 1\n"
            "g{code=\"503\",method=\"GET\"} 1\n");
}

TEST(MetricsRegistry, CountersThenGaugesThenHistogramsEachInRegistrationOrder) {
  Registry registry;
  registry.Register<Histogram>("h1").Add({}, Histogram::BucketBoundaries{1});
  registry.Register<Gauge>("g2").Add({});
  registry.Register<Counter>("c3").Add({});
  registry.Register<Gauge>("g1").Add({});
  // A family without series is left out of the collected list, yet its name stays taken, as the
  // last check shows.
  registry.Register<Counter>("no_series_total");
  registry.Register<Counter>("c1").Add({});
  std::vector<std::string> names;
  for (const MetricFamily& family : registry.Collect()) names.push_back(family.name);
  // Type decides first, registration order second. c3 comes before c1 because it was registered
  // earlier, although the name sorts later.
  EXPECT_EQ(names, (std::vector<std::string>{"c3", "c1", "g2", "g1", "h1"}));
  // A name belongs to the type it was first registered with.
  EXPECT_THROW(registry.Register<Gauge>("c3"), std::invalid_argument);
  EXPECT_THROW(registry.Register<Histogram>("no_series_total"), std::invalid_argument);
}

TEST(MetricsHistogram, BucketsAreCumulativeAndEndWithInf) {
  Registry registry;
  Histogram& h = registry.Register<Histogram>("h").Add({}, Histogram::BucketBoundaries{0.1, 1, 10});
  // A value equal to a bound counts in that bound's bucket; NaN only in +Inf.
  for (double v : {0.05, 0.1, 0.5, 1.0, 100.0, std::numeric_limits<double>::quiet_NaN()}) h.Observe(v);
  const auto families = registry.Collect();
  ASSERT_EQ(families.size(), 1u);
  const ClientMetric::Histogram& collected = families[0].metric.at(0).histogram;
  EXPECT_EQ(collected.sampleCount, 6u);
  // One NaN observation turns the whole sum into NaN, while the count of 6 still includes it.
  EXPECT_TRUE(std::isnan(collected.sampleSum));
  std::vector<std::pair<double, std::uint64_t>> buckets;
  for (const auto& b : collected.bucket) buckets.emplace_back(b.upperBound, b.cumulativeCount);
  // 0.05 and 0.1 make 2 at the first bound, 0.5 and 1.0 bring it to 4, nothing falls between 1 and
  // 10, and 100 and NaN appear only in the last bucket, which therefore equals the sample count.
  EXPECT_EQ(buckets, (std::vector<std::pair<double, std::uint64_t>>{
                         {0.1, 2}, {1, 4}, {10, 4}, {std::numeric_limits<double>::infinity(), 6}}));
  EXPECT_EQ(Text(registry),
            "# TYPE h histogram\n"
            "h_count 6\n"
            "h_sum NaN\n"
            "h_bucket{le=\"0.1\"} 2\n"
            "h_bucket{le=\"1\"} 4\n"
            "h_bucket{le=\"10\"} 4\n"
            "h_bucket{le=\"+Inf\"} 6\n");
}

TEST(MetricsHistogram, BoundsMustStrictlyIncrease) {
  // Equal neighbours are refused as well as falling ones.
  for (const Histogram::BucketBoundaries& bounds : {Histogram::BucketBoundaries{1, 1}, {2, 1}}) {
    EXPECT_THROW(Histogram{bounds}, std::invalid_argument);
  }
  EXPECT_NO_THROW(Histogram({}));  // only +Inf
}

TEST(MetricsCounter, NegativeAmountsAreIgnored) {
  Counter c;
  c.Increment(2.5);
  // The call is dropped without an error, so the value stays at 2.5 and a counter cannot go down.
  c.Increment(-1);
  EXPECT_EQ(c.Value(), 2.5);
}

// Poller and HTTP threads update and add series while a scrape collects: no update is lost.
TEST(MetricsRegistry, ConcurrentUpdatesAndScrapes) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 5000;
  Registry registry;
  auto& counters = registry.Register<Counter>("c_total");
  auto& gauges = registry.Register<Gauge>("g");
  auto& histograms = registry.Register<Histogram>("h");
  {
    // The inner block ends the lifetime of the threads: jthread joins in its destructor, so the
    // totals below are read after the last update.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRounds; ++i) {
          // The series is looked up again in each round, so finding or creating it runs against
          // other threads' updates as well as the increment itself.
          counters.Add({{"code", "200"}}).Increment();
          // Thread t has the series with code t to itself, next to the one with code 200 that the
          // four share.
          counters.Add({{"code", std::to_string(t)}}).Increment();
          gauges.Add({}).Increment();
          // Each round leaves a net 0.5 on the gauge, a value binary floating point holds exactly,
          // so the total can be compared for equality.
          gauges.Add({}).Decrement(0.5);
          histograms.Add({}, Histogram::BucketBoundaries{1}).Observe(0.5);
        }
      });
    }
    threads.emplace_back([&] {
      // The text is thrown away; only collecting while the others write matters here.
      for (int i = 0; i < 50; ++i) (void)Text(registry);
    });
  }
  EXPECT_EQ(counters.Add({{"code", "200"}}).Value(), kThreads * kRounds);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(counters.Add({{"code", std::to_string(t)}}).Value(), kRounds);
  EXPECT_EQ(gauges.Add({}).Value(), kThreads * kRounds * 0.5);
  const std::string text = Text(registry);
  // 4 threads of 5000 rounds give 20000 observations of 0.5, hence a sum of 10000.
  EXPECT_NE(text.find("h_count 20000\nh_sum 10000\nh_bucket{le=\"1\"} 20000\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace rw::metrics
