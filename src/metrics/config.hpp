#pragma once
// The `metrics` section of the service configuration (validated and applied by the metrics
// module).
#include <cstdint>
#include <optional>

namespace rw::metrics {

struct PrometheusConfig {
  std::int64_t Port = 0;
  bool Enabled = false;
};

struct Config {
  bool ChainMonitoring = false;
  std::optional<PrometheusConfig> Prometheus;  // exists only when the key is present
  // Per device and fetcher: the last fetch's duration, the last success, failures by reason
  // (devicemetrics/poll_statistics.hpp). Off: the exposition holds none of it.
  bool pollStatistics = false;
};

template <typename Fields>
void Describe(Fields& f, PrometheusConfig& c) {
  f.Field("port", c.Port);
  f.Field("enabled", c.Enabled);
}

template <typename Fields>
void Describe(Fields& f, Config& c) {
  f.Field("chainmonitoring", c.ChainMonitoring);
  f.Field("prometheus", c.Prometheus);
  f.Field("poll_statistics", c.pollStatistics);
}

}  // namespace rw::metrics
