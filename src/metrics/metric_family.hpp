#pragma once
// The record of one family with its series, as the registry and the process collector hand them
// to the text format's writer.
#include <cstdint>
#include <string>
#include <vector>

namespace rw::metrics {

enum class MetricType { Counter, Gauge, Histogram };

// One series: its labels, sorted by name, and the value of its kind.
struct ClientMetric {
  struct Label {
    std::string name;
    std::string value;
    bool operator==(const Label&) const = default;
  };
  struct Counter {
    double value = 0;
  };
  struct Gauge {
    double value = 0;
  };
  struct Bucket {
    std::uint64_t cumulativeCount = 0;
    double upperBound = 0;
  };
  struct Histogram {
    std::uint64_t sampleCount = 0;
    double sampleSum = 0;
    std::vector<Bucket> bucket;  // cumulative, the last one +Inf
  };

  std::vector<Label> label;
  Counter counter;
  Gauge gauge;
  Histogram histogram;
};

struct MetricFamily {
  std::string name;
  std::string help;
  MetricType type = MetricType::Gauge;
  std::vector<ClientMetric> metric;
};

}  // namespace rw::metrics
