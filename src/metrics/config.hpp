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
}

}  // namespace rw::metrics
