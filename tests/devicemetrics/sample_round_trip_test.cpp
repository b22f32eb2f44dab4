// Every sample on "/metrics" reads back as the very double that was recorded, bit for bit, on both
// ways a family reaches the exposition: the device families' ready lines and the registry's
// families.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <sstream>

#include "devicemetrics/device_families.hpp"
#include "metrics/exposition.hpp"
#include "metrics/registry.hpp"
#include "support/promtool.hpp"
#include "support/scrape_text.hpp"
#include "support/skip.hpp"

namespace rw::devicemetrics {
namespace {

struct Sample {
  const char* name;
  double value;
};

// What the recorder hands over: SNMP counters and gauges converted to double, and floats.
const Sample kSamples[] = {
    {"counter64_max", static_cast<double>(std::numeric_limits<std::uint64_t>::max())},  // 2^64
    {"two_pow_53_plus_one", static_cast<double>((std::uint64_t{1} << 53) + 1)},         // rounds to 2^53
    {"beyond_sixteen_digits", static_cast<double>(12345678901234567LL)},
    {"int64_min", static_cast<double>(std::numeric_limits<std::int64_t>::min())},
    {"one_tenth", 0.1},
    {"one_third", 1.0 / 3.0},
    {"negative_zero", -0.0},
    {"zero", 0.0},
    {"smallest_subnormal", std::numeric_limits<double>::denorm_min()},
    {"largest_subnormal", std::numeric_limits<double>::min() - std::numeric_limits<double>::denorm_min()},
    {"smallest_normal", std::numeric_limits<double>::min()},
    {"largest", std::numeric_limits<double>::max()},
    {"lowest", std::numeric_limits<double>::lowest()},
    {"round_hundred_thousand", 100000},
    {"float_widened", static_cast<double>(3.14159f)},
    {"nan", std::numeric_limits<double>::quiet_NaN()},
    {"plus_inf", std::numeric_limits<double>::infinity()},
    {"minus_inf", -std::numeric_limits<double>::infinity()},
};

// The value of every sample line by series name (the part before '{' or ' '), read back with the
// C library's strtod, which takes the format's "NaN", "+Inf" and "-Inf".
std::map<std::string, std::string> SampleTexts(const std::string& exposition) {
  std::map<std::string, std::string> out;
  std::istringstream lines(exposition);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t nameEnd = line.find_first_of("{ ");
    const std::size_t valueStart = line.rfind(' ') + 1;
    out[line.substr(0, nameEnd)] = line.substr(valueStart);
  }
  return out;
}

void ExpectSameBits(const std::string& text, double recorded, const std::string& what) {
  char* end = nullptr;
  const double read = std::strtod(text.c_str(), &end);
  EXPECT_EQ(*end, '\0') << what << ": " << text;
  if (std::isnan(recorded)) {
    EXPECT_TRUE(std::isnan(read)) << what << ": " << text;
    EXPECT_EQ(text, "NaN") << what;
    return;
  }
  EXPECT_EQ(std::bit_cast<std::uint64_t>(read), std::bit_cast<std::uint64_t>(recorded))
      << what << ": " << text << " reads back as " << read;
}

TEST(SampleRoundTrip, DeviceFamiliesAndRegistryFamiliesReadBackBitForBitThatPromtoolReads) {
  DeviceFamilies devices("417", "TYPEA", "A1");
  auto registry = std::make_shared<metrics::Registry>();
  auto& gauges = registry->Register<metrics::Gauge>("registry_gauge", "Samples.");
  for (const Sample& s : kSamples) {
    devices.Set(devices.Add(std::string("device_") + s.name, metricType::floatType), "", s.value);
    gauges.Add({{"sample", s.name}}).Set(s.value);
  }
  const auto scraped = testing::ScrapeText(*registry, {});
  ASSERT_TRUE(scraped);
  const std::string exposition = *scraped + testing::CollectedText(devices);

  const std::map<std::string, std::string> texts = SampleTexts(exposition);
  for (const Sample& s : kSamples) {
    const std::string device = std::string("device_") + s.name;
    ASSERT_TRUE(texts.count(device)) << device;
    ExpectSameBits(texts.at(device), s.value, device);
  }
  // The registry's series share one family name; find each by its label.
  std::istringstream lines(exposition);
  int registrySeries = 0;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("registry_gauge{")) continue;
    for (const Sample& s : kSamples) {
      if (line.find(std::string("sample=\"") + s.name + "\"") != std::string::npos) {
        ExpectSameBits(line.substr(line.rfind(' ') + 1), s.value, line);
        ++registrySeries;
      }
    }
  }
  EXPECT_EQ(registrySeries, static_cast<int>(std::size(kSamples)));

  EXPECT_NE(exposition.find("device_counter64_max{"), std::string::npos);
  // 2^64: fewer characters in full than as 1.8446744073709552e+19.
  EXPECT_NE(exposition.find("} 18446744073709551616\n"), std::string::npos) << exposition;
  EXPECT_EQ(exposition.find("1.844674407370955e+19"), std::string::npos) << "sixteen digits are not enough";

  const testing::PromtoolResult promtool = testing::PromtoolCheck(exposition);
  RW_REQUIRE(promtool.ran, "promtool is not installed");
  EXPECT_TRUE(promtool.parsed) << promtool.output;
}

// Histograms and counters keep the registry's layout; bucket bounds are samples too.
TEST(SampleRoundTrip, RegistryLayoutOfEveryKindThatPromtoolReads) {
  metrics::Registry registry;
  registry.Register<metrics::Counter>("c_total", "A \\ and a\nnew line.").Add({}).Increment(0.30000000000000004);
  auto& histogram = registry.Register<metrics::Histogram>("h", "H.").Add(
      {{"k", "v"}}, metrics::Histogram::BucketBoundaries{0.5, 1e6});
  histogram.Observe(0.25);
  histogram.Observe(2);
  const auto scraped = testing::ScrapeText(registry, {});
  ASSERT_TRUE(scraped);
  const std::string& text = *scraped;
  EXPECT_EQ(text,
            "# HELP c_total A \\\\ and a\\nnew line.\n"
            "# TYPE c_total counter\n"
            "c_total 0.30000000000000004\n"
            "# HELP h H.\n"
            "# TYPE h histogram\n"
            "h_count{k=\"v\"} 2\n"
            "h_sum{k=\"v\"} 2.25\n"
            "h_bucket{k=\"v\",le=\"0.5\"} 1\n"
            "h_bucket{k=\"v\",le=\"1e+06\"} 2\n"
            "h_bucket{k=\"v\",le=\"+Inf\"} 2\n");
  const testing::PromtoolResult promtool = testing::PromtoolCheck(text);
  RW_REQUIRE(promtool.ran, "promtool is not installed");
  EXPECT_TRUE(promtool.parsed) << promtool.output;
}

}  // namespace
}  // namespace rw::devicemetrics
