#pragma once
// The process's own families, read from /proc at every scrape.
#include <string>
#include <vector>

#include "metrics/collectable.hpp"
#include "metrics/metric_family.hpp"

namespace rw::metrics {

class ProcessCollector : public Collectable {
 public:
  // `procDir` is the process's /proc directory; tests point it at a prepared copy.
  explicit ProcessCollector(std::string procDir = "/proc/self");

  // CPU time, descriptors, memory, start time and network bytes. A figure that cannot be read is
  // left out rather than reported as zero.
  std::vector<MetricFamily> Collect() const;
  // All of them at once: they are read from /proc, a few files per scrape.
  std::size_t AppendTextFrom(std::string& out, std::size_t cursor, std::size_t room) const override;

 private:
  std::string procDir_;
};

}  // namespace rw::metrics
