/*
 * Turns each fetched map into gauge updates. RecordUnknownTypes builds a family name from device
 * and value name, finds the family or has newMetric create it, and passes both to record, which
 * checks the value against the family's kind before gauge sets it in the batch. The kind is fixed
 * by the first value seen under a name; later values of another kind are logged and dropped.
 */
#include "devicemetrics/service.hpp"

#include <type_traits>
#include <variant>

#include "core/ascii.hpp"
#include "logging/log.hpp"

namespace rw::devicemetrics {
namespace {

// Appends text with each run of other characters turned into one "_". inRun carries over between
// calls, so a run that spans two pieces still gives a single "_". The bytes of a non-ASCII letter
// count as such a run too.
void AppendSanitized(std::string& out, std::string_view text, bool& inRun) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    while (i < text.size() && IsAsciiAlphaNumeric(text[i])) ++i;
    if (i > start) {
      out.append(text, start, i - start);
      inRun = false;
    }
    if (i == text.size()) break;
    if (!inRun) out.push_back('_');
    inRun = true;
    ++i;
  }
}

// The sanitized "<from>_" every name of one call starts with, and whether it ends inside a run.
bool SanitizedPrefix(std::string_view from, std::string& out) {
  // "sw-1" gives "sw_1_", and "sw-" gives "sw_" because the separator joins the run already open.
  // The name then ends inside a run, so a value called "-temp" adds just "temp".
  out.clear();
  bool inRun = false;
  AppendSanitized(out, from, inRun);
  AppendSanitized(out, "_", inRun);
  return inRun;
}

// Every value the fetchers produce has one of the four kinds, so every value makes a family.
// A new alternative of Value fails to compile here until it is given a kind.
metricType KindOf(const Value& value) {
  return std::visit(
      [](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // The order of the tests matters: bool is an integral type as well, so it has to be caught
        // before the last branch or flags would become intType.
        if constexpr (std::is_same_v<T, std::string>) {
          return metricType::stringType;
        } else if constexpr (std::is_same_v<T, bool>) {
          return metricType::boolType;
        } else if constexpr (std::is_floating_point_v<T>) {
          return metricType::floatType;
        } else {
          static_assert(std::is_integral_v<T>);
          return metricType::intType;
        }
      },
      value);
}

}  // namespace

Service::Service(std::shared_ptr<DeviceFamilies> families) : families_(std::move(families)) {}

std::shared_ptr<Service> NewService(std::string rollingStockNumber, std::string trainType, std::string subTrainType) {
  return std::make_shared<Service>(
      std::make_shared<DeviceFamilies>(std::move(rollingStockNumber), std::move(trainType), std::move(subTrainType)));
}

void Service::RecordUnknownTypes(std::string_view from, const ValueMap& values,
                                 std::chrono::system_clock::time_point /*fetchTime: no timestamps exposed*/) {
  // Also protects prefix_ and name_, which all calls share. The batch is declared after the guard
  // and so ends before the lock is released.
  std::lock_guard guard(lock_);
  Batch batch(*families_);
  // The device's part of the names is sanitized once per call, each value's name appended to it.
  const bool prefixInRun = SanitizedPrefix(from, prefix_);
  for (const auto& [valueName, value] : values) {
    name_.assign(prefix_);
    // A fresh copy for each value, as AppendSanitized changes it and the next name starts again
    // from the prefix.
    bool inRun = prefixInRun;
    AppendSanitized(name_, valueName, inRun);
    // Value names that differ only in punctuation, such as "a-b" and "a.b", meet in the same
    // family.
    Family* family = families_->Find(name_);
    if (family == nullptr) family = newMetric(batch, name_, value);
    record(batch, name_, family, value);
  }
}

DeviceFamilies::Family* Service::newMetric(Batch& batch, const std::string& name, const Value& value) {
  return batch.Add(name, KindOf(value));
}

void Service::record(Batch& batch, const std::string& name, Family* family, const Value& value) {
  if (family == nullptr) {
    LOG_DEBUG("metric {} does not exist in current metrics", name);
    return;
  }
  // The kind the family was made for, not that of the new value. If a family made for an integer
  // receives a string, both get_if calls below give null, a warning is logged and the series is
  // left as it was.
  const metricType incomingType = DeviceFamilies::Kind(*family);
  switch (incomingType) {
    case metricType::stringType:
      // The text itself goes out as the field value, and the gauge's number is just 1.
      if (const auto* text = std::get_if<std::string>(&value)) return gauge(batch, name, 1, *text, family);
      LOG_WARN("metric value for {} is not a string: {}", name, TypeName(value));
      return;
    case metricType::boolType:
      if (const auto* flag = std::get_if<bool>(&value)) return gauge(batch, name, *flag ? 1 : 0, "", family);
      LOG_WARN("metric value for {} is not a boolean: {}", name, TypeName(value));
      return;
    case metricType::floatType:
      if (const auto* d = std::get_if<double>(&value)) return gauge(batch, name, *d, "", family);
      if (const auto* f = std::get_if<float>(&value)) return gauge(batch, name, *f, "", family);
      LOG_WARN("metric value for {} is not a float64/32: {}", name, TypeName(value));
      return;
    case metricType::intType:
      if (const auto* u = std::get_if<std::uint64_t>(&value)) {
        // A gauge holds a double, so integers above 2^53 are rounded: 9007199254740993 is recorded
        // as 9007199254740992.
        return gauge(batch, name, static_cast<double>(*u), "", family);
      }
      if (const auto* i = std::get_if<std::int64_t>(&value)) {
        return gauge(batch, name, static_cast<double>(*i), "", family);
      }
      LOG_WARN("metric value for {} is not a uint64/int64: {}", name, TypeName(value));
      return;
  }
  LOG_WARN("metric '{}' incoming type '{}' does not have record handler", name, static_cast<int>(incomingType));
}

void Service::gauge(Batch& batch, const std::string& name, double mValue, std::string_view fieldValue,
                    Family* pMetric) {
  batch.Set(pMetric, fieldValue, mValue);
  LOG_DEBUG("recorded gauge metric: {}", name);
}

}  // namespace rw::devicemetrics
