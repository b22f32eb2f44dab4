#include "devicemetrics/device_families.hpp"

#include <fmt/format.h>

#include <mutex>

#include "metrics/text_format.hpp"

namespace rw::devicemetrics {
namespace {

std::string Escaped(std::string_view text) {
  std::string out;
  metrics::AppendLabelValue(out, text);
  return out;
}

}  // namespace

struct DeviceFamilies::Family {
  std::string name;
  bool hasSeries = false;
  std::string_view valueType;
  std::string stringValue;
  double value = 0;
  // The TYPE line, then the series in the text format: one string per family, so a scrape copies
  // each family in one piece and the family holds one allocation less.
  std::string text;
  std::size_t headerLength = 0;
};

// Labels go out sorted by name, as prometheus-cpp keeps them:
// rsu_number, string_value, sub_train_type, train_type, value_type.
DeviceFamilies::DeviceFamilies(std::string rollingStockNumber, std::string trainType, std::string subTrainType)
    : rollingStockNumber_(std::move(rollingStockNumber)),
      trainType_(std::move(trainType)),
      subTrainType_(std::move(subTrainType)),
      beforeStringValue_("{rsu_number=\"" + Escaped(rollingStockNumber_) + "\",string_value=\""),
      beforeValueType_("\",sub_train_type=\"" + Escaped(subTrainType_) + "\",train_type=\"" + Escaped(trainType_) +
                       "\",value_type=\"") {}

DeviceFamilies::~DeviceFamilies() = default;

DeviceFamilies::Family* DeviceFamilies::Add(std::string_view name) {
  auto family = std::make_unique<Family>();
  family->name = name;
  family->text = fmt::format("# TYPE {} gauge\n", name);
  family->headerLength = family->text.size();
  std::unique_lock lock(mutex_);
  families_.push_back(std::move(family));
  return families_.back().get();
}

void DeviceFamilies::Set(Family* family, std::string_view valueType, std::string_view stringValue, double value) {
  std::unique_lock lock(mutex_);
  family->hasSeries = true;
  family->valueType = valueType;
  family->stringValue.assign(stringValue);
  family->value = value;
  std::string& line = family->text;  // keeps its capacity from the last sample
  line.resize(family->headerLength);
  line += family->name;
  line += beforeStringValue_;
  metrics::AppendLabelValue(line, stringValue);
  line += beforeValueType_;
  line += valueType;
  line += "\"} ";
  metrics::AppendSampleValue(line, value);
  line.push_back('\n');
}

std::vector<prometheus::MetricFamily> DeviceFamilies::Collect() const {
  std::shared_lock lock(mutex_);
  std::vector<prometheus::MetricFamily> out;
  out.reserve(families_.size());
  for (const auto& family : families_) {
    if (!family->hasSeries) continue;  // as the Registry leaves out a family without series
    prometheus::ClientMetric metric;
    metric.label = {{"rsu_number", rollingStockNumber_},
                    {"string_value", family->stringValue},
                    {"sub_train_type", subTrainType_},
                    {"train_type", trainType_},
                    {"value_type", std::string(family->valueType)}};
    metric.gauge.value = family->value;
    out.push_back(prometheus::MetricFamily{family->name, "", prometheus::MetricType::Gauge, {std::move(metric)}});
  }
  return out;
}

void DeviceFamilies::AppendText(std::string& out) const {
  std::shared_lock lock(mutex_);
  for (const auto& family : families_) {
    if (!family->hasSeries) continue;
    out += family->text;
  }
}

}  // namespace rw::devicemetrics
