/*
 * Keeps per-fetcher poll numbers and writes them, with one address series per device, as metrics
 * text. Label texts are built once, when a fetcher or device is added; after that a poll touches
 * only the atomics in its FetcherSeries handle. A scrape walks family by family, then fetcher by
 * fetcher, joining each stored label text with the shared identity labels, and returns a cursor
 * when its room is used up. The mutex guards the growth of the two lists, not the numbers, so a
 * scrape may see one poll's stores partly done.
 */
#include "devicemetrics/poll_statistics.hpp"

#include <mutex>

#include "core/utf8.hpp"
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
  std::string_view name, help;
  metrics::MetricType type;
};
// In the order they are written; a family's index is its part of a scrape's cursor.
// The first three have a series per fetcher, the last one per device.
constexpr std::array<FamilyText, 4> kFamilyTexts = {
    FamilyText{kPollDurationFamily, kDurationHelp, metrics::MetricType::Gauge},
    FamilyText{kPollLastSuccessFamily, kLastSuccessHelp, metrics::MetricType::Gauge},
    FamilyText{kPollFailuresFamily, kFailuresHelp, metrics::MetricType::Counter},
    FamilyText{kDeviceInfoFamily, kDeviceInfoHelp, metrics::MetricType::Gauge}};
// Indexes into kFamilyTexts, also used as the cursor's family part, so both must change together.
// kDeviceInfo is the one family counted over devices_ instead of series_.
constexpr std::size_t kDuration = 0, kLastSuccess = 1, kFailures = 2, kDeviceInfo = 3;
// Needs a 64-bit std::size_t. Family 2 at fetcher 5 is 2 << 32 | 5 = 8589934597; the shift gives
// back 2 and the mask 5.
constexpr unsigned kFamilyShift = 32;
constexpr std::size_t kFetcherMask = (std::size_t{1} << kFamilyShift) - 1;

// The order in which a fetcher's failure lines are written. An enumerator added to PollFailure
// must be added here too: if only kPollFailures grew, the missing element would be value 0, and
// Timeout would be written twice.
constexpr std::array<PollFailure, kPollFailures> kReasons = {PollFailure::Timeout,        PollFailure::Refused,
                                                             PollFailure::Authentication, PollFailure::Decode,
                                                             PollFailure::NameResolution, PollFailure::Other};

double Seconds(std::chrono::nanoseconds duration) { return std::chrono::duration<double>(duration).count(); }

// Whole seconds and their fraction apart: the nanoseconds since the epoch have more digits than a
// double holds, so converting them at once would turn a time of .25 s into .2499998.
double EpochSeconds(std::chrono::system_clock::time_point at) {
  const auto since = at.time_since_epoch();
  // floor rounds towards the past, so the remainder is never negative: 0.25 s before the epoch
  // becomes -1 whole second plus 0.75.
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
  // Reached only by a value outside the enumerators. The switch has no default, so that a compiler
  // can warn when a new enumerator has no case.
  return "other";
}

PollStatistics::FetcherSeries::FetcherSeries(std::string_view device, std::string_view fetcher)
    : labels_([&] {
        std::string labels;
        metrics::AppendLabel(labels, "device", ToValidUTF8(std::string(device)));
        labels.push_back(',');
        metrics::AppendLabel(labels, "fetcher", ToValidUTF8(std::string(fetcher)));
        return labels;
      }()) {}

void PollStatistics::FetcherSeries::Succeeded(std::chrono::nanoseconds duration,
                                              std::chrono::system_clock::time_point at) noexcept {
  duration_.store(Seconds(duration), std::memory_order_relaxed);
  lastSuccess_.store(EpochSeconds(at), std::memory_order_relaxed);
}

// Leaves lastSuccess_ alone, so the time of the last good fetch survives any number of failures
// and its age shows how stale the values are.
void PollStatistics::FetcherSeries::Failed(std::chrono::nanoseconds duration, PollFailure reason) noexcept {
  duration_.store(Seconds(duration), std::memory_order_relaxed);
  NotRun(reason);
}

void PollStatistics::FetcherSeries::NotRun(PollFailure reason) noexcept {
  // The enumerator is the array index, so the enumerators must stay 0 to kPollFailures - 1.
  // Relaxed order is enough because no other data is published through the counter.
  failures_[static_cast<std::size_t>(reason)].fetch_add(1, std::memory_order_relaxed);
}

PollStatistics::PollStatistics(std::string_view rollingStockNumber, std::string_view trainType,
                               std::string_view subTrainType)
    : identity_([&] {
        std::string labels;
        for (const auto& [name, value] :
             {std::pair<std::string_view, std::string_view>{"rsu_number", rollingStockNumber},
              {"sub_train_type", subTrainType},
              {"train_type", trainType}}) {
          // Every label gets a leading comma, the first one too, because this text is placed
          // directly behind a series' own labels.
          labels.push_back(',');
          metrics::AppendLabel(labels, name, value);
        }
        return labels;
      }()) {}

PollStatistics::FetcherSeries& PollStatistics::Add(std::string_view device, std::string_view fetcher) {
  std::unique_lock lock(mutex_);
  // Built in place, since the atomics make a FetcherSeries impossible to copy or move.
  return series_.emplace_back(device, fetcher);
}

void PollStatistics::AddDevice(std::string_view device, std::string_view address) {
  std::string labels;
  metrics::AppendLabel(labels, "address", ToValidUTF8(std::string(address)));
  labels.push_back(',');
  metrics::AppendLabel(labels, "device", ToValidUTF8(std::string(device)));
  // Taken only once the label text is ready, so that scrapes are held up for the push alone.
  std::unique_lock lock(mutex_);
  devices_.push_back(std::move(labels));
}

// Labels go out sorted by name, as the metrics Registry keeps them: device, fetcher, reason,
// rsu_number, sub_train_type, train_type.
void PollStatistics::AppendSeries(std::string& out, std::string_view family, const FetcherSeries& series,
                                  std::string_view reason, double value) const {
  if (reason.empty()) return metrics::AppendSeries(out, family, {series.labels_, identity_}, value);
  // The reason goes between the two stored texts to keep the names sorted: device, fetcher,
  // reason, rsu_number. It is quoted by hand, as the words String returns contain nothing to
  // escape.
  metrics::AppendSeries(out, family, {series.labels_, ",reason=\"", reason, "\"", identity_}, value);
}

// Handles the three per-fetcher families; AppendTextFrom writes kDeviceInfo itself. For kFailures
// it writes all reasons, those still at 0 included.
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
  // Shared, so scrapes can run side by side while Add and AddDevice wait. It is released between
  // the pieces of one scrape, so a fetcher added meanwhile shows up only in the families not yet
  // finished.
  std::shared_lock lock(mutex_);
  if (series_.empty()) return kEnd;  // as the Registry leaves out a family without series
  const std::size_t start = out.size();
  bool wrote = false;  // at least one fetcher's lines per call
  std::size_t next = cursor & kFetcherMask;
  // Only the family the cursor names resumes at its fetcher; next = 0 starts each later one from
  // the beginning.
  for (std::size_t family = cursor >> kFamilyShift; family < kFamilyTexts.size(); ++family, next = 0) {
    const std::size_t count = family == kDeviceInfo ? devices_.size() : series_.size();
    for (; next < count; ++next) {
      // Checked before a fetcher's lines, not after, so a piece may exceed room by the last lines
      // written. With room 100 and 60 bytes per fetcher, two are written (120) and the third is
      // left for the next call. Without wrote, a room of 0 would return the same cursor for ever.
      if (wrote && out.size() - start >= room) return family << kFamilyShift | next;
      // The header goes with the first series, so a resumed family does not repeat it and a family
      // with no devices has none.
      if (next == 0) {
        const FamilyText& text = kFamilyTexts[family];
        metrics::AppendFamilyHeader(out, text.name, text.help, text.type);
      }
      if (family == kDeviceInfo) {
        metrics::AppendSeries(out, kDeviceInfoFamily, {devices_[next], identity_}, 1.0);
      } else {
        AppendFetcher(out, family, series_[next]);
      }
      wrote = true;
    }
  }
  return kEnd;
}

}  // namespace rw::devicemetrics
