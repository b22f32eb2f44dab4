/*
 * Keeps a histogram's observations in separate buckets and adds them up only when a scrape reads
 * them. An observation thus changes one count and the sum, however many bounds there are.
 */
#include "metrics/metric.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace rw::metrics {

Histogram::Histogram(BucketBoundaries boundaries)
    : boundaries_(std::move(boundaries)), counts_(boundaries_.size() + 1, 0) {
  // Finds a bound not below its successor, so duplicates are refused as well as descending bounds.
  if (std::adjacent_find(boundaries_.begin(), boundaries_.end(), std::greater_equal<>()) != boundaries_.end()) {
    throw std::invalid_argument("histogram bucket bounds must strictly increase");
  }
}

void Histogram::Observe(double value) {
  // Not "bound < value", so that NaN, which compares false with every bound, lands in +Inf.
  const auto bucket = std::partition_point(boundaries_.begin(), boundaries_.end(),
                                           [value](double bound) { return !(bound >= value); }) -
                      boundaries_.begin();
  // The bucket was found before locking, which is possible because the bounds never change.
  std::lock_guard lock(mutex_);
  ++counts_[static_cast<std::size_t>(bucket)];
  sum_ += value;
}

void Histogram::Fill(ClientMetric& metric) const {
  ClientMetric::Histogram& out = metric.histogram;
  out.bucket.resize(counts_.size());
  std::lock_guard lock(mutex_);
  // With bounds 1 and 2 and counts 3, 0, 2 the buckets read 3, 3, 5, and the sample count is 5.
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < counts_.size(); ++i) {
    cumulative += counts_[i];
    out.bucket[i].cumulativeCount = cumulative;
    out.bucket[i].upperBound = i < boundaries_.size() ? boundaries_[i] : std::numeric_limits<double>::infinity();
  }
  out.sampleCount = cumulative;
  out.sampleSum = sum_;
}

}  // namespace rw::metrics
