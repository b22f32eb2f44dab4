#pragma once
// The three kinds of series. Counters and gauges are one atomic double each: poller and HTTP
// threads update them without a lock while scrapes read them.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "metrics/metric_family.hpp"

namespace rw::metrics {

class Gauge {
 public:
  static constexpr MetricType kType = MetricType::Gauge;

  void Increment(double amount = 1) noexcept { value_.fetch_add(amount, std::memory_order_relaxed); }
  void Decrement(double amount = 1) noexcept { value_.fetch_sub(amount, std::memory_order_relaxed); }
  void Set(double value) noexcept { value_.store(value, std::memory_order_relaxed); }
  double Value() const noexcept { return value_.load(std::memory_order_relaxed); }
  void Fill(ClientMetric& metric) const noexcept { metric.gauge.value = Value(); }

 private:
  std::atomic<double> value_{0};
};

class Counter {
 public:
  static constexpr MetricType kType = MetricType::Counter;

  // A negative amount is ignored: a counter only goes up.
  void Increment(double amount = 1) noexcept {
    if (amount < 0) return;
    value_.fetch_add(amount, std::memory_order_relaxed);
  }
  double Value() const noexcept { return value_.load(std::memory_order_relaxed); }
  void Fill(ClientMetric& metric) const noexcept { metric.counter.value = Value(); }

 private:
  std::atomic<double> value_{0};
};

class Histogram {
 public:
  static constexpr MetricType kType = MetricType::Histogram;
  // Upper bounds of the buckets; the +Inf bucket is implied.
  using BucketBoundaries = std::vector<double>;

  // std::invalid_argument unless the bounds strictly increase.
  explicit Histogram(BucketBoundaries boundaries);

  // Counted in the first bucket whose bound is at least `value`.
  void Observe(double value);
  // Count, sum and the cumulative buckets, +Inf last, taken together.
  void Fill(ClientMetric& metric) const;

 private:
  const BucketBoundaries boundaries_;
  mutable std::mutex mutex_;           // count, sum and buckets change together
  std::vector<std::uint64_t> counts_;  // per bucket, not cumulative; the last one for +Inf
  double sum_ = 0;
};

}  // namespace rw::metrics
