#pragma once
// The process's own families, read from /proc at every scrape.
#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

#include <string>
#include <vector>

namespace rw::metrics {

class ProcessCollector : public prometheus::Collectable {
 public:
  // `procDir` is the process's /proc directory; tests point it at a prepared copy.
  explicit ProcessCollector(std::string procDir = "/proc/self");

  // CPU time, descriptors, memory, start time and network bytes. A figure that cannot be read is
  // left out rather than reported as zero.
  std::vector<prometheus::MetricFamily> Collect() const override;

 private:
  std::string procDir_;
};

}  // namespace rw::metrics
