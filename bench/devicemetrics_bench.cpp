// Recording device values into gauges: a known map every poll, and the first poll that creates
// the families. Goals: a 1,000-value map under 1 ms; 10,000 new families under 50 ms. Also what
// the poll statistics cost a cycle and a scrape.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "devicemetrics/poll_statistics.hpp"
#include "devicemetrics/service.hpp"
#include "metrics/exposition.hpp"

namespace {

using rw::Value;
using rw::ValueMap;
using rw::devicemetrics::DeviceFamilies;
using rw::devicemetrics::PollFailure;
using rw::devicemetrics::PollStatistics;
using rw::devicemetrics::Service;

// A poll's worth of values: a table walk's names with counters and texts mixed.
ValueMap PollValues(int n, std::uint64_t round) {
  ValueMap values;
  for (int i = 0; i < n; ++i) {
    std::string name = fmt::format("ifTable.{}_field{}", i / 10, i % 10);
    values.emplace(std::move(name), i % 5 == 0 ? Value(fmt::format("up{}", round % 2)) : Value(round + i));
  }
  return values;
}

void BM_RecordKnownMap(benchmark::State& state) {
  auto families = std::make_shared<DeviceFamilies>("417", "TYPEA", "A1");
  Service service(families);
  const ValueMap first = PollValues(static_cast<int>(state.range(0)), 0);
  const ValueMap next = PollValues(static_cast<int>(state.range(0)), 1);
  service.RecordUnknownTypes("switches_sw1", first, {});
  bool odd = false;
  for (auto _ : state) {
    service.RecordUnknownTypes("switches_sw1", (odd = !odd) ? next : first, {});
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RecordKnownMap)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_FirstRecording(benchmark::State& state) {
  const ValueMap values = PollValues(static_cast<int>(state.range(0)), 0);
  for (auto _ : state) {
    state.PauseTiming();
    auto families = std::make_shared<DeviceFamilies>("417", "TYPEA", "A1");
    auto service = std::make_unique<Service>(families);
    state.ResumeTiming();
    service->RecordUnknownTypes("switches_sw1", values, {});
    state.PauseTiming();
    service.reset();
    families.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstRecording)->Arg(10000)->Unit(benchmark::kMillisecond);

// The device families' part of a scrape as "/metrics" writes it: a piece at a time from a cursor,
// each into the buffer the connection reuses.
void BM_ScrapeText(benchmark::State& state) {
  auto families = std::make_shared<DeviceFamilies>("417", "TYPEA", "A1");
  Service service(families);
  service.RecordUnknownTypes("switches_sw1", PollValues(static_cast<int>(state.range(0)), 0), {});
  std::string out;
  for (auto _ : state) {
    for (std::size_t cursor = 0; cursor != DeviceFamilies::kEnd;) {
      out.clear();
      cursor = families->AppendTextFrom(out, cursor, rw::metrics::kPieceSize);
      benchmark::DoNotOptimize(out.data());
    }
  }
}
BENCHMARK(BM_ScrapeText)->Arg(10000)->Unit(benchmark::kMillisecond);

// What metrics.poll_statistics adds to a poll cycle: one success and one failure recorded.
void BM_PollStatisticsRecord(benchmark::State& state) {
  PollStatistics statistics("417", "TYPEA", "A1");
  PollStatistics::FetcherSeries& getter = statistics.Add("switches_sw1", "getter");
  PollStatistics::FetcherSeries& walker = statistics.Add("switches_sw1", "walker:ifTable");
  const auto now = std::chrono::system_clock::now();
  for (auto _ : state) {
    getter.Succeeded(std::chrono::milliseconds(12), now);
    walker.Failed(std::chrono::milliseconds(500), PollFailure::Timeout);
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_PollStatisticsRecord);

// ... and to a scrape: three fetchers for each of 30 devices.
void BM_PollStatisticsText(benchmark::State& state) {
  PollStatistics statistics("417", "TYPEA", "A1");
  for (int device = 0; device < state.range(0); ++device) {
    for (const char* fetcher : {"getter", "walker:ifTable", "walker:ifXTable"}) {
      statistics.Add(fmt::format("switches_sw{}", device), fetcher)
          .Failed(std::chrono::seconds(1), PollFailure::Timeout);
    }
  }
  std::string out;
  for (auto _ : state) {
    out.clear();
    statistics.AppendText(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_PollStatisticsText)->Arg(30)->Unit(benchmark::kMicrosecond);

}  // namespace
