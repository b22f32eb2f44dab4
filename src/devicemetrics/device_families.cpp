#include "devicemetrics/device_families.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "metrics/text_format.hpp"

namespace rw::devicemetrics {
namespace {

constexpr std::string_view kTypeLineStart = "# TYPE ";
constexpr std::string_view kTypeLineEnd = " gauge\n";
constexpr std::string_view kSampleStart = "\"} ";
constexpr std::size_t kNameBlock = 4096;

std::string Escaped(std::string_view text) {
  std::string out;
  metrics::AppendLabelValue(out, text);
  return out;
}

// The label value as the recorder was given it.
std::string Unescaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      ++i;
      out.push_back(text[i] == 'n' ? '\n' : text[i]);
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

char* Put(char* at, std::string_view text) noexcept {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

}  // namespace

// 64 bytes: the views are split into pointer and length, and a string value, which most
// families never have, lives apart.
struct DeviceFamilies::Family {
  std::string_view name;                     // in nameBlocks_
  const char* valueType = nullptr;           // a literal of the caller
  std::unique_ptr<std::string> stringValue;  // escaped for the text format; null while empty
  char sample[metrics::kMaxSampleText];      // the value as the text format writes it
  std::uint8_t sampleLength = 0;
  std::uint8_t valueTypeLength = 0;
  std::uint8_t kind = 0;
  bool hasSeries = false;

  std::string_view ValueType() const noexcept { return {valueType, valueTypeLength}; }
  std::string_view StringValue() const noexcept { return stringValue ? std::string_view(*stringValue) : ""; }
};

static_assert(sizeof(DeviceFamilies::Family) <= 64);

namespace {

// The 64-bit hash folded to 32 bits: its low bits place the name, all of them tell names apart
// before their characters are compared.
std::uint32_t NameTag(std::string_view name) noexcept {
  const std::size_t h = std::hash<std::string_view>{}(name);
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

constexpr std::size_t kFirstIndexSize = 64;

}  // namespace

// Labels go out sorted by name, as the metrics Registry keeps them:
// rsu_number, string_value, sub_train_type, train_type, value_type.
DeviceFamilies::DeviceFamilies(std::string rollingStockNumber, std::string trainType, std::string subTrainType)
    : rollingStockNumber_(std::move(rollingStockNumber)),
      trainType_(std::move(trainType)),
      subTrainType_(std::move(subTrainType)),
      beforeStringValue_("{rsu_number=\"" + Escaped(rollingStockNumber_) + "\",string_value=\""),
      beforeValueType_("\",sub_train_type=\"" + Escaped(subTrainType_) + "\",train_type=\"" + Escaped(trainType_) +
                       "\",value_type=\"") {}

DeviceFamilies::~DeviceFamilies() = default;

std::string_view DeviceFamilies::KeepName(std::string_view name) {
  if (nameBlocks_.empty() || nameBlocks_.back().capacity() - nameBlocks_.back().size() < name.size()) {
    // Reserved beyond the short-string buffer, so moving the block keeps its characters in place.
    nameBlocks_.emplace_back().reserve(std::max(kNameBlock, name.size()));
  }
  std::string& block = nameBlocks_.back();
  const std::size_t at = block.size();
  block.append(name);
  return std::string_view(block).substr(at);
}

std::size_t DeviceFamilies::Probe(std::string_view name, std::uint32_t tag) const noexcept {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.position == 0) return i;
    if (slot.tag == tag && families_[slot.position - 1].name == name) return i;
  }
}

void DeviceFamilies::GrowIndex() {
  std::vector<Slot> old(std::max(kFirstIndexSize, slots_.size() * 2));
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.position == 0) continue;
    std::size_t i = slot.tag & mask;
    while (slots_[i].position != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

DeviceFamilies::Family* DeviceFamilies::Add(std::string_view name, std::uint8_t kind) {
  return Batch(*this).Add(name, kind);
}

void DeviceFamilies::Set(Family* family, std::string_view valueType, std::string_view stringValue, double value) {
  Batch(*this).Set(family, valueType, stringValue, value);
}

DeviceFamilies::Family* DeviceFamilies::Batch::Add(std::string_view name, std::uint8_t kind) {
  return families_.AddLocked(name, kind);
}

void DeviceFamilies::Batch::Set(Family* family, std::string_view valueType, std::string_view stringValue,
                                double value) {
  families_.SetLocked(family, valueType, stringValue, value);
}

DeviceFamilies::Family* DeviceFamilies::AddLocked(std::string_view name, std::uint8_t kind) {
  // Room for one more at most three quarters full: probes stay short and always end at a free slot.
  if ((families_.size() + 1) * 4 > slots_.size() * 3) GrowIndex();
  Family& family = families_.emplace_back();
  family.name = KeepName(name);
  family.kind = kind;
  const std::uint32_t tag = NameTag(family.name);
  Slot& slot = slots_[Probe(family.name, tag)];
  if (slot.position == 0) slot = Slot{tag, static_cast<std::uint32_t>(families_.size())};  // else the first stays
  return &family;
}

DeviceFamilies::Family* DeviceFamilies::Find(std::string_view name) const {
  if (slots_.empty()) return nullptr;
  const Slot& slot = slots_[Probe(name, NameTag(name))];
  return slot.position == 0 ? nullptr : const_cast<Family*>(&families_[slot.position - 1]);
}

std::uint8_t DeviceFamilies::Kind(const Family& family) noexcept { return family.kind; }

void DeviceFamilies::SetLocked(Family* family, std::string_view valueType, std::string_view stringValue, double value) {
  char sample[metrics::kMaxSampleText];
  const std::size_t sampleLength = metrics::FormatSampleValue(sample, value);
  family->hasSeries = true;
  family->valueType = valueType.data();
  family->valueTypeLength = static_cast<std::uint8_t>(valueType.size());
  if (family->stringValue) {
    family->stringValue->clear();  // keeps its capacity from the last sample
  } else if (!stringValue.empty()) {
    family->stringValue = std::make_unique<std::string>();
  }
  if (!stringValue.empty()) metrics::AppendLabelValue(*family->stringValue, stringValue);
  std::memcpy(family->sample, sample, sampleLength);
  family->sampleLength = static_cast<std::uint8_t>(sampleLength);
}

std::vector<metrics::MetricFamily> DeviceFamilies::Collect() const {
  std::shared_lock lock(mutex_);
  std::vector<metrics::MetricFamily> out;
  out.reserve(families_.size());
  for (const Family& family : families_) {
    if (!family.hasSeries) continue;  // as the Registry leaves out a family without series
    metrics::ClientMetric metric;
    metric.label = {{"rsu_number", rollingStockNumber_},
                    {"string_value", Unescaped(family.StringValue())},
                    {"sub_train_type", subTrainType_},
                    {"train_type", trainType_},
                    {"value_type", std::string(family.ValueType())}};
    const std::string_view sample(family.sample, family.sampleLength);
    if (sample == "NaN") {
      metric.gauge.value = std::numeric_limits<double>::quiet_NaN();
    } else if (sample.ends_with("Inf")) {
      metric.gauge.value =
          sample.front() == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    } else {
      std::from_chars(sample.data(), sample.data() + sample.size(), metric.gauge.value);  // reads back exactly
    }
    out.push_back(metrics::MetricFamily{std::string(family.name), "", metrics::MetricType::Gauge, {std::move(metric)}});
  }
  return out;
}

std::size_t DeviceFamilies::LineLength(const Family& family) const noexcept {
  return kTypeLineStart.size() + 2 * family.name.size() + kTypeLineEnd.size() + beforeStringValue_.size() +
         family.StringValue().size() + beforeValueType_.size() + family.valueTypeLength + kSampleStart.size() +
         family.sampleLength + 1;
}

// The TYPE line and the series; the caller has made room for LineLength characters.
char* DeviceFamilies::WriteLines(char* at, const Family& family) const noexcept {
  at = Put(at, kTypeLineStart);
  at = Put(at, family.name);
  at = Put(at, kTypeLineEnd);
  at = Put(at, family.name);
  at = Put(at, beforeStringValue_);
  at = Put(at, family.StringValue());
  at = Put(at, beforeValueType_);
  at = Put(at, family.ValueType());
  at = Put(at, kSampleStart);
  at = Put(at, std::string_view(family.sample, family.sampleLength));
  *at++ = '\n';
  return at;
}

void DeviceFamilies::AppendText(std::string& out) const {
  std::shared_lock lock(mutex_);
  std::size_t length = 0;
  for (const Family& family : families_) {
    if (family.hasSeries) length += LineLength(family);
  }
  // Sized once and written in place: no check of the capacity per piece. The size handed to the
  // operation is not used: g++ 12's library passes the grown capacity there, not the size asked.
  const std::size_t start = out.size();
  out.resize_and_overwrite(start + length, [&](char* data, std::size_t) {
    char* at = data + start;
    for (const Family& family : families_) {
      if (family.hasSeries) at = WriteLines(at, family);
    }
    return start + length;
  });
}

}  // namespace rw::devicemetrics
