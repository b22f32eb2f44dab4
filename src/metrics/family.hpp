#pragma once
// A family: one metric name with its series, one per distinct set of labels.
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "metrics/metric.hpp"
#include "metrics/metric_family.hpp"

namespace rw::metrics {

// Label name to value; the map keeps them sorted by name, as the text format writes them.
using Labels = std::map<std::string, std::string>;

// What the registry keeps of every family, whatever its kind.
class FamilyBase {
 public:
  FamilyBase(std::string name, std::string help, MetricType type)
      : name_(std::move(name)), help_(std::move(help)), type_(type) {}
  virtual ~FamilyBase() = default;
  FamilyBase(const FamilyBase&) = delete;
  FamilyBase& operator=(const FamilyBase&) = delete;

  const std::string& Name() const noexcept { return name_; }
  MetricType Type() const noexcept { return type_; }
  // Appends the family with its series sorted by label values; nothing while it has none.
  virtual void Collect(std::vector<MetricFamily>& out) const = 0;

 protected:
  const std::string name_;
  const std::string help_;
  const MetricType type_;
};

template <typename Metric>
class Family final : public FamilyBase {
 public:
  Family(std::string name, std::string help) : FamilyBase(std::move(name), std::move(help), Metric::kType) {}

  // The series with these labels, made from `args` (a histogram's bucket bounds) when it is new.
  // The same labels give the same series; the reference stays valid for the family's life.
  template <typename... Args>
  Metric& Add(const Labels& labels, Args&&... args) {
    std::lock_guard lock(mutex_);
    auto it = series_.find(labels);
    if (it == series_.end()) {
      it = series_
               .emplace(std::piecewise_construct, std::forward_as_tuple(labels),
                        std::forward_as_tuple(std::forward<Args>(args)...))
               .first;
    }
    return it->second;
  }

  void Collect(std::vector<MetricFamily>& out) const override {
    std::lock_guard lock(mutex_);
    if (series_.empty()) return;
    MetricFamily& family = out.emplace_back(MetricFamily{name_, help_, type_, {}});
    family.metric.reserve(series_.size());
    for (const auto& [labels, series] : series_) {
      ClientMetric& metric = family.metric.emplace_back();
      metric.label.reserve(labels.size());
      for (const auto& [name, value] : labels) metric.label.push_back({name, value});
      series.Fill(metric);
    }
  }

 private:
  mutable std::mutex mutex_;
  // Ordered by labels, so series go out sorted by label values; map nodes never move.
  std::map<Labels, Metric> series_;
};

extern template class Family<Counter>;
extern template class Family<Gauge>;
extern template class Family<Histogram>;

}  // namespace rw::metrics
