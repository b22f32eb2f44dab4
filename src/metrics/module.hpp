#pragma once
// The metrics module: validates the `metrics` section, registers the standard families, starts
// the build-info metric and serves "/metrics".
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "async/server_runner.hpp"
#include "core/context.hpp"
#include "core/result.hpp"
#include "core/wait_group.hpp"
#include "metrics/build_info.hpp"
#include "metrics/collectable.hpp"
#include "metrics/config.hpp"
#include "metrics/registry.hpp"

namespace rw::metrics {

inline constexpr std::chrono::seconds defaultBuildInfoMonitorPeriod{60};

// The bucket upper bounds of the standard histograms, in seconds.
const Histogram::BucketBoundaries& DefaultBuckets();

// Each gives "config cannot be nil", "no metrics types enabled" or "port cannot be zero when
// prometheus is enabled", or none.
Status Validate(const Config* config);
Status Validate(const PrometheusConfig* config);

struct chainmonitoringMetrics {
  bool enabled = false;
};
std::shared_ptr<chainmonitoringMetrics> newChainmonitoringMetrics(bool enabled);

// The Prometheus metrics type. The family references stay null while it is disabled.
class prometheusMetrics {
 public:
  prometheusMetrics(const PrometheusConfig& cfg, const BuildInfoConfig* buildInfo, Registry& registry,
                    std::chrono::nanoseconds buildInfoPeriod);

  void init(Context& ctx, WaitGroup& wg);
  void initBuildInfo(Context& ctx, WaitGroup& wg);
  // Serves the registry's families, then `collectables`.
  async::ShutdownFunc serveMetrics(WaitGroup& wg, Collectables collectables) const;

  bool enabled;
  std::int64_t port;
  std::optional<BuildInfoConfig> build;
  Family<Counter>* amqpMessageCount = nullptr;
  Family<Histogram>* amqpMessageDuration = nullptr;
  Family<Counter>* httpRequestCount = nullptr;
  Family<Histogram>* httpRequestDuration = nullptr;
  Family<Counter>* httpSendCount = nullptr;
  Family<Histogram>* httpSendDuration = nullptr;
  Family<Counter>* udpSendCount = nullptr;
  Family<Counter>* udpReceiveCount = nullptr;
  Family<Gauge>* trainMode = nullptr;
  Family<Gauge>* buildInfo = nullptr;
  std::chrono::nanoseconds buildInfoPeriod;

 private:
  Registry* registry_;
};

// `registry` is the default registry in the program; `buildInfoPeriod` the default 60 s.
std::shared_ptr<prometheusMetrics> newPrometheusMetrics(
    Context& ctx, WaitGroup& wg, const PrometheusConfig& cfg, const BuildInfoConfig* buildInfo, Registry& registry,
    std::chrono::nanoseconds buildInfoPeriod = defaultBuildInfoMonitorPeriod);

// The module instance.
struct metrics {
  // Validates, then fills the instance; on an error the instance is left untouched.
  Status Configure(Context& ctx, WaitGroup& wg, const Config* config, const BuildInfoConfig& buildInfo,
                   Registry& registry, std::chrono::nanoseconds buildInfoPeriod = defaultBuildInfoMonitorPeriod);
  // A shut-down function that does nothing unless the Prometheus type is enabled with a port.
  async::ShutdownFunc serveMetrics(WaitGroup& wg, Collectables collectables) const;

  bool configured = false;
  std::optional<Config> config;
  std::optional<BuildInfoConfig> buildInfo;
  std::shared_ptr<chainmonitoringMetrics> cm;
  std::shared_ptr<prometheusMetrics> prom;
};

// The process-wide instance; Configure is called once per process, `config` null when the file
// has no `metrics` section.
Status Configure(Context& ctx, WaitGroup& wg, const Config* config, const BuildInfoConfig& buildInfo);
// "/metrics": the default registry's families, then `collectables` (what the entry assembled: the
// process's own figures, the device gauges, the poll statistics), in this order.
async::ShutdownFunc ServeMetrics(WaitGroup& wg, Collectables collectables);

}  // namespace rw::metrics
