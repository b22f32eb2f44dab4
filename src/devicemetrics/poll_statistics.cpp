#include "devicemetrics/poll_statistics.hpp"

#include <mutex>

#include "core/utf8.hpp"
#include "metrics/registry.hpp"
#include "metrics/text_format.hpp"

namespace rw::devicemetrics {
namespace {

constexpr std::string_view kDurationHelp =
    "Duration of the last fetch of each fetcher of each device (the getter's GET requests or one table "
    "walk), successful or not.";
constexpr std::string_view kLastSuccessHelp =
    "Time of the last successful fetch of each fetcher of each device, in seconds since the Unix epoch; 0 "
    "until its first success.";
constexpr std::string_view kFailuresHelp =
    "Failed fetches of each fetcher of each device, by reason: timeout, refused, authentication, decode, "
    "name_resolution, other. A device that cannot be connected counts a failure for each of its fetchers.";
constexpr std::string_view kDeviceInfoHelp = "The address each device is polled at (HOST:PORT); the value is 1.";

struct FamilyText {
  std::string_view name, help, type;
  metrics::MetricType kind;
};
// In the order they are written; a family's index is its part of a scrape's cursor.
// The first three have a series per fetcher, the last one per device.
constexpr std::array<FamilyText, 4> kFamilyTexts = {
    FamilyText{kPollDurationFamily, kDurationHelp, "gauge", metrics::MetricType::Gauge},
    FamilyText{kPollLastSuccessFamily, kLastSuccessHelp, "gauge", metrics::MetricType::Gauge},
    FamilyText{kPollFailuresFamily, kFailuresHelp, "counter", metrics::MetricType::Counter},
    FamilyText{kDeviceInfoFamily, kDeviceInfoHelp, "gauge", metrics::MetricType::Gauge}};
constexpr std::size_t kDuration = 0, kLastSuccess = 1, kFailures = 2, kDeviceInfo = 3;
constexpr unsigned kFamilyShift = 32;
constexpr std::size_t kFetcherMask = (std::size_t{1} << kFamilyShift) - 1;

constexpr std::array<PollFailure, kPollFailures> kReasons = {PollFailure::Timeout,        PollFailure::Refused,
                                                             PollFailure::Authentication, PollFailure::Decode,
                                                             PollFailure::NameResolution, PollFailure::Other};

void AppendLabel(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += "=\"";
  metrics::AppendLabelValue(out, value);
  out.push_back('"');
}

void AppendHeader(std::string& out, std::string_view family, std::string_view help, std::string_view type) {
  // The help texts hold nothing the format would escape.
  out.append("# HELP ").append(family).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(family).append(" ").append(type).append("\n");
}

double Seconds(std::chrono::nanoseconds duration) { return std::chrono::duration<double>(duration).count(); }

// Whole seconds and their fraction apart: the nanoseconds since the epoch have more digits than a
// double holds, so converting them at once would turn a time of .25 s into .2499998.
double EpochSeconds(std::chrono::system_clock::time_point at) {
  const auto since = at.time_since_epoch();
  const auto whole = std::chrono::floor<std::chrono::seconds>(since);
  return static_cast<double>(whole.count()) + Seconds(since - whole);
}

}  // namespace

std::string_view String(PollFailure reason) noexcept {
  switch (reason) {
    case PollFailure::Timeout:
      return "timeout";
    case PollFailure::Refused:
      return "refused";
    case PollFailure::Authentication:
      return "authentication";
    case PollFailure::Decode:
      return "decode";
    case PollFailure::NameResolution:
      return "name_resolution";
    case PollFailure::Other:
      return "other";
  }
  return "other";
}

PollStatistics::FetcherSeries::FetcherSeries(std::string device, std::string fetcher)
    : device_(ToValidUTF8(std::move(device))), fetcher_(ToValidUTF8(std::move(fetcher))), labels_([this] {
        std::string labels;
        AppendLabel(labels, "device", device_);
        labels.push_back(',');
        AppendLabel(labels, "fetcher", fetcher_);
        return labels;
      }()) {}

void PollStatistics::FetcherSeries::Succeeded(std::chrono::nanoseconds duration,
                                              std::chrono::system_clock::time_point at) noexcept {
  duration_.store(Seconds(duration), std::memory_order_relaxed);
  lastSuccess_.store(EpochSeconds(at), std::memory_order_relaxed);
}

void PollStatistics::FetcherSeries::Failed(std::chrono::nanoseconds duration, PollFailure reason) noexcept {
  duration_.store(Seconds(duration), std::memory_order_relaxed);
  NotRun(reason);
}

void PollStatistics::FetcherSeries::NotRun(PollFailure reason) noexcept {
  failures_[static_cast<std::size_t>(reason)].fetch_add(1, std::memory_order_relaxed);
}

PollStatistics::PollStatistics(std::string rollingStockNumber, std::string trainType, std::string subTrainType)
    : rollingStockNumber_(std::move(rollingStockNumber)),
      trainType_(std::move(trainType)),
      subTrainType_(std::move(subTrainType)),
      identity_([this] {
        std::string labels;
        for (const auto& [name, value] :
             {std::pair<std::string_view, std::string_view>{"rsu_number", rollingStockNumber_},
              {"sub_train_type", subTrainType_},
              {"train_type", trainType_}}) {
          labels.push_back(',');
          AppendLabel(labels, name, value);
        }
        return labels;
      }()) {}

PollStatistics::FetcherSeries& PollStatistics::Add(std::string_view device, std::string_view fetcher) {
  std::unique_lock lock(mutex_);
  return series_.emplace_back(std::string(device), std::string(fetcher));
}

void PollStatistics::AddDevice(std::string_view device, std::string_view address) {
  DeviceAddress entry{ToValidUTF8(std::string(device)), ToValidUTF8(std::string(address)), {}};
  AppendLabel(entry.labels, "address", entry.address);
  entry.labels.push_back(',');
  AppendLabel(entry.labels, "device", entry.device);
  std::unique_lock lock(mutex_);
  devices_.push_back(std::move(entry));
}

// Labels go out sorted by name, as the metrics Registry keeps them: device, fetcher, reason,
// rsu_number, sub_train_type, train_type.
void PollStatistics::AppendSeries(std::string& out, std::string_view family, const FetcherSeries& series,
                                  std::string_view reason, double value) const {
  out.append(family).append("{").append(series.labels_);
  if (!reason.empty()) out.append(",reason=\"").append(reason).append("\"");
  out.append(identity_).append("} ");
  metrics::AppendSampleValue(out, value);
  out.push_back('\n');
}

void PollStatistics::AppendFetcher(std::string& out, std::size_t family, const FetcherSeries& series) const {
  switch (family) {
    case kDuration:
      return AppendSeries(out, kPollDurationFamily, series, {}, series.DurationSeconds());
    case kLastSuccess:
      return AppendSeries(out, kPollLastSuccessFamily, series, {}, series.LastSuccessSeconds());
    case kFailures:
      for (PollFailure reason : kReasons) {
        AppendSeries(out, kPollFailuresFamily, series, String(reason), static_cast<double>(series.Failures(reason)));
      }
  }
}

// The cursor is the family in its high half and the fetcher in its low half: fetchers are only
// added at the end and never move, so a scrape that resumes there writes none twice.
std::size_t PollStatistics::AppendTextFrom(std::string& out, std::size_t cursor, std::size_t room) const {
  std::shared_lock lock(mutex_);
  if (series_.empty()) return kEnd;  // as the Registry leaves out a family without series
  const std::size_t start = out.size();
  bool wrote = false;  // at least one fetcher's lines per call
  std::size_t next = cursor & kFetcherMask;
  for (std::size_t family = cursor >> kFamilyShift; family < kFamilyTexts.size(); ++family, next = 0) {
    const std::size_t count = family == kDeviceInfo ? devices_.size() : series_.size();
    for (; next < count; ++next) {
      if (wrote && out.size() - start >= room) return family << kFamilyShift | next;
      if (next == 0) {
        const FamilyText& text = kFamilyTexts[family];
        AppendHeader(out, text.name, text.help, text.type);
      }
      if (family == kDeviceInfo) {
        out.append(kDeviceInfoFamily).append("{").append(devices_[next].labels).append(identity_).append("} 1\n");
      } else {
        AppendFetcher(out, family, series_[next]);
      }
      wrote = true;
    }
  }
  return kEnd;
}

std::vector<metrics::MetricFamily> PollStatistics::Collect() const {
  std::shared_lock lock(mutex_);
  std::vector<metrics::MetricFamily> out;
  if (series_.empty()) return out;
  auto labels = [this](const FetcherSeries& s, std::string_view reason) {
    std::vector<metrics::ClientMetric::Label> list{{"device", s.device_}, {"fetcher", s.fetcher_}};
    if (!reason.empty()) list.push_back({"reason", std::string(reason)});
    list.push_back({"rsu_number", rollingStockNumber_});
    list.push_back({"sub_train_type", subTrainType_});
    list.push_back({"train_type", trainType_});
    return list;
  };
  for (const FamilyText& text : kFamilyTexts) {
    out.push_back(metrics::MetricFamily{std::string(text.name), std::string(text.help), text.kind, {}});
  }
  metrics::MetricFamily& duration = out[kDuration];
  metrics::MetricFamily& lastSuccess = out[kLastSuccess];
  metrics::MetricFamily& failures = out[kFailures];
  metrics::MetricFamily& deviceInfo = out[kDeviceInfo];
  for (const FetcherSeries& s : series_) {
    duration.metric.emplace_back().label = labels(s, {});
    duration.metric.back().gauge.value = s.DurationSeconds();
    lastSuccess.metric.emplace_back().label = labels(s, {});
    lastSuccess.metric.back().gauge.value = s.LastSuccessSeconds();
    for (PollFailure reason : kReasons) {
      failures.metric.emplace_back().label = labels(s, String(reason));
      failures.metric.back().counter.value = static_cast<double>(s.Failures(reason));
    }
  }
  for (const DeviceAddress& d : devices_) {
    deviceInfo.metric.emplace_back().label = {{"address", d.address},
                                              {"device", d.device},
                                              {"rsu_number", rollingStockNumber_},
                                              {"sub_train_type", subTrainType_},
                                              {"train_type", trainType_}};
    deviceInfo.metric.back().gauge.value = 1;
  }
  if (devices_.empty()) out.pop_back();  // as the Registry leaves out a family without series
  return out;
}

std::shared_ptr<PollStatistics> NewPollStatistics(std::string rollingStockNumber, std::string trainType,
                                                  std::string subTrainType) {
  auto statistics =
      std::make_shared<PollStatistics>(std::move(rollingStockNumber), std::move(trainType), std::move(subTrainType));
  metrics::RegisterCollectable(statistics);
  return statistics;
}

}  // namespace rw::devicemetrics
