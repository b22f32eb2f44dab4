#include "devicemetrics/device_families.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "metrics/text_format.hpp"

namespace rw::devicemetrics {
namespace {

constexpr std::size_t kNameBlock = 4096;
constexpr std::size_t kFamilyBlock = 256;

std::string Label(std::string_view name, std::string_view value) {
  std::string out;
  metrics::AppendLabel(out, name, value);
  return out;
}

}  // namespace

// 56 bytes: the kind picks the ready label text of its value type, and a string value, which most
// families never have, lives apart.
struct DeviceFamilies::Family {
  std::string_view name;                     // in nameBlocks_
  std::unique_ptr<std::string> stringValue;  // escaped for the text format; null while empty
  char sample[metrics::kMaxSampleText];      // the value as the text format writes it
  std::uint8_t sampleLength = 0;
  bool hasSeries = false;
  metricType kind = metricType::stringType;

  std::string_view StringValue() const noexcept { return stringValue ? std::string_view(*stringValue) : ""; }
};

static_assert(sizeof(DeviceFamilies::Family) <= 56);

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
    : beforeStringValue_(Label("rsu_number", rollingStockNumber) + ",string_value=\"") {
  for (int kind = 0; kind < static_cast<int>(valueTypes_.size()); ++kind) {
    ValueTypeText& text = valueTypes_[kind];
    text.afterString = "\"," + Label("sub_train_type", subTrainType) + "," + Label("train_type", trainType) + "," +
                       Label("value_type", String(static_cast<metricType>(kind)));
    text.labels = beforeStringValue_ + text.afterString;
  }
}

DeviceFamilies::~DeviceFamilies() = default;

std::string_view DeviceFamilies::KeepName(std::string_view name) {
  if (nameRoom_ < name.size()) {
    nameRoom_ = std::max(kNameBlock, name.size());
    nameNext_ = nameBlocks_.emplace_back(std::make_unique_for_overwrite<char[]>(nameRoom_)).get();
  }
  std::memcpy(nameNext_, name.data(), name.size());
  const std::string_view kept(nameNext_, name.size());
  nameNext_ += name.size();
  nameRoom_ -= name.size();
  return kept;
}

const DeviceFamilies::ValueTypeText& DeviceFamilies::TextOf(metricType kind) const noexcept {
  const auto index = static_cast<std::size_t>(kind);
  return valueTypes_[index < kMetricTypes ? index : kMetricTypes];
}

std::size_t DeviceFamilies::Probe(std::string_view name, std::uint32_t tag) const noexcept {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.position == 0) return i;
    if (slot.tag == tag && At(slot.position - 1).name == name) return i;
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

DeviceFamilies::Family* DeviceFamilies::Add(std::string_view name, metricType kind) {
  return Batch(*this).Add(name, kind);
}

void DeviceFamilies::Set(Family* family, std::string_view stringValue, double value) {
  Batch(*this).Set(family, stringValue, value);
}

DeviceFamilies::Family* DeviceFamilies::Batch::Add(std::string_view name, metricType kind) {
  return families_.AddLocked(name, kind);
}

void DeviceFamilies::Batch::Set(Family* family, std::string_view stringValue, double value) {
  families_.SetLocked(family, stringValue, value);
}

DeviceFamilies::Family* DeviceFamilies::AddLocked(std::string_view name, metricType kind) {
  // Room for one more at most three quarters full: probes stay short and always end at a free slot.
  if ((familyCount_ + 1) * 4 > slots_.size() * 3) GrowIndex();
  if (familyCount_ % kFamilyBlock == 0) familyBlocks_.push_back(std::make_unique<Family[]>(kFamilyBlock));
  Family& family = familyBlocks_.back()[familyCount_ % kFamilyBlock];
  ++familyCount_;
  family.name = KeepName(name);
  family.kind = kind;
  const std::uint32_t tag = NameTag(family.name);
  Slot& slot = slots_[Probe(family.name, tag)];
  if (slot.position == 0) slot = Slot{tag, static_cast<std::uint32_t>(familyCount_)};  // else the first stays
  return &family;
}

DeviceFamilies::Family* DeviceFamilies::Find(std::string_view name) const {
  if (slots_.empty()) return nullptr;
  const Slot& slot = slots_[Probe(name, NameTag(name))];
  return slot.position == 0 ? nullptr : const_cast<Family*>(&At(slot.position - 1));
}

metricType DeviceFamilies::Kind(const Family& family) noexcept { return family.kind; }

void DeviceFamilies::SetLocked(Family* family, std::string_view stringValue, double value) {
  char sample[metrics::kMaxSampleText];
  const std::size_t sampleLength = metrics::FormatSampleValue(sample, value);
  family->hasSeries = true;
  if (family->stringValue) {
    family->stringValue->clear();  // keeps its capacity from the last sample
  } else if (!stringValue.empty()) {
    family->stringValue = std::make_unique<std::string>();
  }
  if (!stringValue.empty()) metrics::AppendLabelValue(*family->stringValue, stringValue);
  std::memcpy(family->sample, sample, sampleLength);
  family->sampleLength = static_cast<std::uint8_t>(sampleLength);
}

// What WriteLines writes.
std::size_t DeviceFamilies::Length(const Family& family) const noexcept {
  const ValueTypeText& type = TextOf(family.kind);
  const std::string_view stringValue = family.StringValue();
  const std::size_t series =
      stringValue.empty()
          ? metrics::SeriesSize(family.name, {type.labels}, family.sampleLength)
          : metrics::SeriesSize(family.name, {beforeStringValue_, stringValue, type.afterString}, family.sampleLength);
  return metrics::FamilyHeaderSize(family.name, {}, metrics::MetricType::Gauge) + series;
}

// The TYPE line and the series; the caller has made room for Length characters.
char* DeviceFamilies::WriteLines(char* at, const Family& family) const noexcept {
  const ValueTypeText& type = TextOf(family.kind);
  const std::string_view sample(family.sample, family.sampleLength);
  at = metrics::WriteFamilyHeader(at, family.name, {}, metrics::MetricType::Gauge);
  const std::string_view stringValue = family.StringValue();
  if (stringValue.empty()) return metrics::WriteSeries(at, family.name, {type.labels}, sample);
  return metrics::WriteSeries(at, family.name, {beforeStringValue_, stringValue, type.afterString}, sample);
}

const DeviceFamilies::Family& DeviceFamilies::At(std::size_t index) const noexcept {
  return familyBlocks_[index / kFamilyBlock][index % kFamilyBlock];
}

// Writes the families from `next` on that fit into `room` more bytes, at least one; the caller
// holds the lock. Returns the index after the last one written.
std::size_t DeviceFamilies::WriteRun(std::string& out, std::size_t next, std::size_t room) const {
  while (next < familyCount_ && !At(next).hasSeries) ++next;
  if (next == familyCount_) return next;
  room = std::max(room, Length(At(next)));
  // Sized for the room and cut to what was written: one check of the room per family. The size
  // handed to the operation is not used: g++ 12's library passes the grown capacity there.
  const std::size_t start = out.size();
  out.resize_and_overwrite(start + room, [&](char* data, std::size_t) {
    char* at = data + start;
    const char* const end = at + room;
    while (next < familyCount_) {
      const Family* family = &At(next);
      const Family* const blockEnd = family + std::min(kFamilyBlock - next % kFamilyBlock, familyCount_ - next);
      for (; family != blockEnd; ++family, ++next) {
        if (!family->hasSeries) continue;
        if (static_cast<std::size_t>(end - at) < Length(*family)) return static_cast<std::size_t>(at - data);
        at = WriteLines(at, *family);
      }
    }
    return static_cast<std::size_t>(at - data);
  });
  return next;
}

std::size_t DeviceFamilies::AppendTextFrom(std::string& out, std::size_t cursor, std::size_t room) const {
  std::shared_lock lock(mutex_);
  if (cursor < familyCount_) cursor = WriteRun(out, cursor, room);
  return cursor < familyCount_ ? cursor : kEnd;
}

}  // namespace rw::devicemetrics
