#pragma once
// Poll statistics (metrics.poll_statistics): for every fetcher of every device, how long its last
// fetch took, when it last succeeded and why it failed, so that a stale value can be told from a
// fresh one on /metrics alone. Three families, beside the device gauges and with their identity
// labels:
//
//   railwarden_poll_duration_seconds{device,fetcher}                  gauge
//   railwarden_poll_last_success_timestamp_seconds{device,fetcher}    gauge, 0 until the first success
//   railwarden_poll_failures_total{device,fetcher,reason}             counter, every reason from 0
//   railwarden_device_info{address,device}                            gauge, 1: where the device is polled
//
// The series are made when the pollers are created; a poll cycle then only stores a few numbers,
// without a lock or an allocation.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "metrics/collectable.hpp"

namespace rw::devicemetrics {

// Why a fetch failed; String gives the value of the label "reason".
enum class PollFailure : std::uint8_t {
  Timeout,         // no answer within the time-out
  Refused,         // the device's host reported that nothing listens on the port
  Authentication,  // the SNMPv3 agent refused our user, key, digest or security level
  Decode,          // an answer or a table that could not be read or laid out
  NameResolution,  // the device's host name did not resolve
  Other,           // anything else: an error status from the agent, a socket error, a parameter error
};
inline constexpr std::size_t kPollFailures = 6;
std::string_view String(PollFailure reason) noexcept;

inline constexpr std::string_view kPollDurationFamily = "railwarden_poll_duration_seconds";
inline constexpr std::string_view kPollLastSuccessFamily = "railwarden_poll_last_success_timestamp_seconds";
inline constexpr std::string_view kPollFailuresFamily = "railwarden_poll_failures_total";
inline constexpr std::string_view kDeviceInfoFamily = "railwarden_device_info";

class PollStatistics : public metrics::Collectable {
 public:
  // The series of one fetcher of one device. Recording stores into atomics: pollers record while
  // scrapes read, without a lock.
  class FetcherSeries {
   public:
    FetcherSeries(std::string_view device, std::string_view fetcher);

    // A fetch that delivered its values at `at` (wall clock) after `duration`.
    void Succeeded(std::chrono::nanoseconds duration, std::chrono::system_clock::time_point at) noexcept;
    // A fetch that failed after `duration`.
    void Failed(std::chrono::nanoseconds duration, PollFailure reason) noexcept;
    // A fetch that could not run (its device could not be connected): counted, nothing else changes.
    void NotRun(PollFailure reason) noexcept;

    double DurationSeconds() const noexcept { return duration_.load(std::memory_order_relaxed); }
    double LastSuccessSeconds() const noexcept { return lastSuccess_.load(std::memory_order_relaxed); }
    std::uint64_t Failures(PollFailure reason) const noexcept {
      return failures_[static_cast<std::size_t>(reason)].load(std::memory_order_relaxed);
    }

   private:
    friend class PollStatistics;
    const std::string labels_;  // device="…",fetcher="…" as the text format writes them
    std::atomic<double> duration_{0};
    std::atomic<double> lastSuccess_{0};
    std::array<std::atomic<std::uint64_t>, kPollFailures> failures_{};
  };

  // The identity labels every series carries, as the device gauges carry them.
  PollStatistics(std::string_view rollingStockNumber, std::string_view trainType, std::string_view subTrainType);

  // The series of one fetcher of `device` (its source name, "switches_A"), every one at 0; the
  // reference stays valid for the collectable's life. A fetcher added twice gets two handles on
  // one set of series.
  FetcherSeries& Add(std::string_view device, std::string_view fetcher);
  // The address `device` is polled at (HOST:PORT as the poller sends to it), one series of value 1,
  // so that a reader of /metrics alone (railwarden-status, a dashboard) can say where a device is.
  void AddDevice(std::string_view device, std::string_view address);

  // The whole text in one call.
  void AppendText(std::string& out) const { AppendTextFrom(out, 0, std::string::npos); }
  // A fetcher's lines of one family at a time (six lines of the failures), so that with many
  // devices a scrape's piece stays near its size.
  std::size_t AppendTextFrom(std::string& out, std::size_t cursor, std::size_t room) const override;
  bool Quick() const noexcept override { return true; }

 private:
  void AppendFetcher(std::string& out, std::size_t family, const FetcherSeries& series) const;
  void AppendSeries(std::string& out, std::string_view family, const FetcherSeries& series, std::string_view reason,
                    double value) const;

  // The identity labels as they follow the others: ,rsu_number="…",sub_train_type="…",train_type="…"
  const std::string identity_;
  mutable std::shared_mutex mutex_;   // Add against scrapes; recording needs no lock
  std::deque<FetcherSeries> series_;  // in the order added; a deque never moves its elements
  std::deque<std::string> devices_;   // address="…",device="…" of each device, in the order added
};

}  // namespace rw::devicemetrics
