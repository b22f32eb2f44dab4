// A scrape of a large train: 10,000 device gauge families of one series each. Side by side:
// the metrics Registry holding the families, collected and written by the general writer, and
// the service's path, where one text collectable writes the families directly, a piece at a time,
// measured in process (the /metrics handler and every piece) and end to end (an HTTP GET over
// loopback, plain and gzip).
// Goal for the service's path: under 10 ms end to end.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <future>

#include "../tests/support/raw_http.hpp"
#include "../tests/support/scrape_text.hpp"
#include "devicemetrics/device_families.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "metrics/exposition.hpp"
#include "metrics/process_collector.hpp"
#include "metrics/registry.hpp"
#include "metrics/text_format.hpp"

namespace {

constexpr int kFamilies = 10000;

std::string FamilyName(int i) { return fmt::format("switches_sw{}_ifTable_{}_ifInOctets", i / 500, i % 500); }

// The metrics Registry with the same families and labels as the device families hold.
rw::metrics::Registry& LibraryRegistry() {
  static rw::metrics::Registry* registry = [] {
    auto* r = new rw::metrics::Registry();
    for (int i = 0; i < kFamilies; ++i) {
      r->Register<rw::metrics::Gauge>(FamilyName(i))
          .Add({{"rsu_number", "417"},
                {"string_value", ""},
                {"sub_train_type", "A1"},
                {"train_type", "TYPEA"},
                {"value_type", "int"}})
          .Set(1000.0 * i + 0.5);
    }
    return r;
  }();
  return *registry;
}

std::shared_ptr<rw::devicemetrics::DeviceFamilies> DeviceFamilies() {
  static auto families = [] {
    auto f = std::make_shared<rw::devicemetrics::DeviceFamilies>("417", "TYPEA", "A1");
    for (int i = 0; i < kFamilies; ++i) {
      f->Set(f->Add(FamilyName(i), rw::devicemetrics::metricType::intType), "", 1000.0 * i + 0.5);
    }
    return f;
  }();
  return families;
}

// The scrape as the service answers it: an empty registry (the standard families have no series),
// the process collector and the device families, in pieces.
rw::http::Handler ServiceHandler() {
  static rw::metrics::Registry empty;
  rw::metrics::Collectables collectables = {std::make_shared<rw::metrics::ProcessCollector>(), DeviceFamilies()};
  return rw::metrics::StreamingHandlerFor([collectables] { return rw::metrics::GatherPieces(empty, collectables); });
}

void BM_LibraryCollectAndSerialize(benchmark::State& state) {
  rw::metrics::Registry& registry = LibraryRegistry();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    rw::metrics::AppendFamilies(out, registry.Collect());
    bytes = out.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LibraryCollectAndSerialize)->Unit(benchmark::kMillisecond);

void BM_ServiceHandler(benchmark::State& state) {
  // The fast path must write exactly what the registry writes for the same families.
  std::string serialized;
  rw::metrics::AppendFamilies(serialized, LibraryRegistry().Collect());
  const std::string direct = rw::testing::CollectedText(*DeviceFamilies());
  if (direct != serialized) {
    state.SkipWithError("device families' text differs from the registry's");
    return;
  }
  const rw::http::Handler handler = ServiceHandler();
  const bool gzip = state.range(0) != 0;
  std::size_t bytes = 0;
  std::string piece;  // reused, as the connection reuses it
  for (auto _ : state) {
    rw::http::Request request;
    request.method = "GET";
    request.path = "/metrics";
    if (gzip) request.headers.Set("Accept-Encoding", "gzip");
    rw::http::Response response;
    handler(response, request);
    bytes = response.body.size();
    // Every piece, as the connection asks for them.
    for (bool more = response.source != nullptr; more;) {
      piece.clear();
      more = response.source->Next(piece).value_or(false);
      bytes += piece.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ServiceHandler)->ArgName("gzip")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ServiceScrapeOverHttp(benchmark::State& state) {
  rw::http::Router router;
  (void)router.HandleAll("/metrics", ServiceHandler());
  rw::http::Server server("127.0.0.1", 0, router.AsHandler());
  auto serving = std::async(std::launch::async, [&server] { return server.ListenAndServe(); });
  const int port = server.WaitListening(std::chrono::seconds(5));
  rw::testing::RawConnection connection(port);  // one keep-alive connection, as a scraper keeps
  const std::string request = fmt::format("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}\r\n", port,
                                          state.range(0) != 0 ? "Accept-Encoding: gzip\r\n" : "");
  std::size_t bytes = 0;
  for (auto _ : state) {
    connection.Send(request);
    const auto response = connection.ReadResponse(std::chrono::seconds(10));
    if (!response) {
      state.SkipWithError("no answer");
      break;
    }
    bytes = response->size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  (void)server.Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  serving.wait();
}
BENCHMARK(BM_ServiceScrapeOverHttp)->ArgName("gzip")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
