#pragma once
// What a scrape reads: one record per family with its series, and the interface of everything
// that hands out such records (the registry's families, the process collector, the device
// families).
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
    std::uint64_t cumulative_count = 0;
    double upper_bound = 0;
  };
  struct Histogram {
    std::uint64_t sample_count = 0;
    double sample_sum = 0;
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

class Collectable {
 public:
  virtual ~Collectable() = default;
  // The families that have a series, in the order they are exposed.
  virtual std::vector<MetricFamily> Collect() const = 0;
};

// A collectable that can also write its families in the text format 0.0.4 directly, without
// building MetricFamily records: the scrape's fast path for thousands of device families. Its
// text must be what AppendFamilies (metrics/text_format.hpp) makes of Collect().
class TextCollectable : public Collectable {
 public:
  virtual void AppendText(std::string& out) const = 0;
};

}  // namespace rw::metrics
