// Cost of a log call: below the logger's level it must neither format nor allocate; at an
// enabled level every output gets the line with exactly one write call.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "logging/config.hpp"
#include "logging/log.hpp"

namespace {
std::atomic<long> allocations{0};
std::atomic<long> writes{0};
}  // namespace

// Counting replacements: every allocation of the process and every write(2) the logger makes.
// The replaced new and delete pair malloc with free, which g++ cannot see across the calls.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
extern "C" ssize_t write(int fd, const void* data, size_t size) {
  writes.fetch_add(1, std::memory_order_relaxed);
  return syscall(SYS_write, fd, data, size);
}

namespace {

// Standard output goes to /dev/null for the benchmark's duration.
class QuietStdout {
 public:
  QuietStdout() : saved_(::dup(STDOUT_FILENO)) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  ~QuietStdout() {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

void Configure(const char* formatter, const std::string& logFile) {
  rw::logging::SetReportCaller(true);
  rw::logging::Config config;
  config.StdoutLevel = "info";
  config.StdoutFormatter = formatter;
  if (!logFile.empty()) {
    rw::logging::LogFile file;
    file.Filename = logFile;
    file.SizeLimit = 64;
    config.LogFiles.push_back(file);
  }
  rw::logging::InitLogger(config);
}

void Report(benchmark::State& state, long allocationsBefore, long writesBefore) {
  const auto n = static_cast<double>(state.iterations());
  state.counters["allocs_per_call"] = static_cast<double>(allocations.load() - allocationsBefore) / n;
  state.counters["writes_per_call"] = static_cast<double>(writes.load() - writesBefore) / n;
}

void BM_DisabledLevel(benchmark::State& state) {
  QuietStdout quiet;
  Configure("text", "");
  const std::string device = "switches_sw1";
  const long a = allocations.load();
  const long w = writes.load();
  for (auto _ : state) {
    LOG_DEBUG("polled {} in {} ms with {} values", device, 42, 1234.5);
  }
  Report(state, a, w);
}
BENCHMARK(BM_DisabledLevel);

void BM_EnabledStdout(benchmark::State& state, const char* formatter) {
  QuietStdout quiet;
  Configure(formatter, "");
  const rw::Error err("request timeout");
  const long a = allocations.load();
  const long w = writes.load();
  for (auto _ : state) {
    LOG_WARN_ERR(err, "poll of {} failed", "switches_sw1");
  }
  Report(state, a, w);
}
BENCHMARK_CAPTURE(BM_EnabledStdout, text, "text");
BENCHMARK_CAPTURE(BM_EnabledStdout, json, "json");

void BM_EnabledStdoutAndFile(benchmark::State& state) {
  QuietStdout quiet;
  const auto dir = std::filesystem::temp_directory_path() / ("rw_logging_bench_" + std::to_string(::getpid()));
  Configure("text", (dir / "bench.log").string());
  const long a = allocations.load();
  const long w = writes.load();
  for (auto _ : state) {
    LOG_INFO("poll of {} done", "switches_sw1");
  }
  Report(state, a, w);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_EnabledStdoutAndFile);

}  // namespace
