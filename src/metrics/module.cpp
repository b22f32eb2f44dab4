#include "metrics/module.hpp"

#include "chainmonitoring/store.hpp"
#include "http/router.hpp"
#include "metrics/exposition.hpp"
#include "metrics/registry.hpp"

namespace rw::metrics {
namespace {

metrics& metricsInstance() {
  static auto* instance = new metrics();
  return *instance;
}

void Noop() {}

}  // namespace

const prometheus::Histogram::BucketBoundaries& DefaultBuckets() {
  static const prometheus::Histogram::BucketBoundaries buckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                                  0.5,   1,    2.5,   5,    10};
  return buckets;
}

Status Validate(const Config* config) {
  if (config == nullptr) return Fail(Error("config cannot be nil"));
  const bool prometheusOn = config->Prometheus.has_value() && config->Prometheus->Enabled;
  if (!config->ChainMonitoring && !prometheusOn) return Fail(Error("no metrics types enabled"));
  return Validate(config->Prometheus ? &*config->Prometheus : nullptr);
}

Status Validate(const PrometheusConfig* config) {
  if (config != nullptr && config->Enabled && config->Port == 0) {
    return Fail(Error("port cannot be zero when prometheus is enabled"));
  }
  return {};
}

std::shared_ptr<chainmonitoringMetrics> newChainmonitoringMetrics(bool enabled) {
  // The chain-monitoring store comes with this metrics type; nothing here reads it yet.
  (void)chainmonitoring::StoreInstance();
  return std::make_shared<chainmonitoringMetrics>(chainmonitoringMetrics{enabled});
}

prometheusMetrics::prometheusMetrics(const PrometheusConfig& cfg, const BuildInfoConfig* buildInfo,
                                     prometheus::Registry& registry, std::chrono::nanoseconds period)
    : enabled(cfg.Enabled), port(cfg.Port), buildInfoPeriod(period), registry_(&registry) {
  if (buildInfo != nullptr) build = *buildInfo;
}

void prometheusMetrics::init(Context& ctx, WaitGroup& wg) {
  using prometheus::BuildCounter;
  using prometheus::BuildGauge;
  using prometheus::BuildHistogram;
  // prometheus-cpp declares no label names per family: each series brings its own labels. The
  // names these families take are "topic", "message_type", "result", "direction" (AMQP);
  // "path", "method", "request_source", "status" (HTTP requests); "path", "host", "method",
  // "status" (HTTP sends); "device", "address", "frame_name", "result" (UDP); "source",
  // "trainmode" (train mode).
  amqpMessageCount =
      &BuildCounter().Name("amqp_messages_total").Help("The total number of AMQP messages.").Register(*registry_);
  amqpMessageDuration = &BuildHistogram()
                             .Name("amqp_duration_time_seconds")
                             .Help("Duration of AMQP message processing and sending.")
                             .Register(*registry_);
  httpRequestCount =
      &BuildCounter().Name("http_requests_total").Help("The total number of HTTP requests.").Register(*registry_);
  httpRequestDuration =
      &BuildHistogram().Name("http_response_time_seconds").Help("Duration of HTTP requests.").Register(*registry_);
  httpSendCount =
      &BuildCounter().Name("http_send_count").Help("The total number of HTTP request sends.").Register(*registry_);
  httpSendDuration =
      &BuildHistogram().Name("http_send_time_seconds").Help("Duration of HTTP request sends.").Register(*registry_);
  udpSendCount = &BuildCounter()
                      .Name("udp_send_count")
                      .Help("The total number of udp frames sent from a specific source.")
                      .Register(*registry_);
  udpReceiveCount = &BuildCounter()
                         .Name("udp_receive_count")
                         .Help("The total number of udp frames received from a specific source.")
                         .Register(*registry_);
  trainMode = &BuildGauge().Name("trainmode").Help("Operational mode of the train.").Register(*registry_);
  initBuildInfo(ctx, wg);
}

void prometheusMetrics::initBuildInfo(Context& ctx, WaitGroup& wg) {
  if (!build || !build->Enabled) return;
  buildInfo = &prometheus::BuildGauge()
                   .Name("build_info")
                   .Help(
                       "Standard build information of the application on the service platform: "
                       "application name, version, toolchain, build date and start time.")
                   .Register(*registry_);
  wg.Go([family = buildInfo, info = *build, period = buildInfoPeriod, &ctx] {
    // Published once, one period after set-up, unless the program stops first.
    if (ctx.WaitFor(period)) return;
    family
        ->Add({{"application_name", info.AppName},
               {"version", info.Version},
               {"cxx_version", std::string(ToolchainVersion())},
               {"build_date", info.BuildDate},
               {"start_time", FormatStartTime(info.StartTime)}})
        .Set(1);
  });
}

async::ShutdownFunc prometheusMetrics::serveMetrics(WaitGroup& wg) const {
  if (!enabled || port == 0) return Noop;
  http::Router router;
  (void)router.HandleAll("/metrics", Handler());
  return async::StartServer(wg, "", port, router.AsHandler());
}

std::shared_ptr<prometheusMetrics> newPrometheusMetrics(Context& ctx, WaitGroup& wg, const PrometheusConfig& cfg,
                                                        const BuildInfoConfig* buildInfo,
                                                        prometheus::Registry& registry,
                                                        std::chrono::nanoseconds buildInfoPeriod) {
  auto prom = std::make_shared<prometheusMetrics>(cfg, buildInfo, registry, buildInfoPeriod);
  if (prom->enabled) prom->init(ctx, wg);
  return prom;
}

Status metrics::configure(Context& ctx, WaitGroup& wg, const Config* cfg, const BuildInfoConfig& build,
                          prometheus::Registry& registry, std::chrono::nanoseconds buildInfoPeriod) {
  if (auto valid = Validate(cfg); !valid) return valid;
  config = *cfg;
  buildInfo = build;
  cm = newChainmonitoringMetrics(cfg->ChainMonitoring);
  if (cfg->Prometheus) prom = newPrometheusMetrics(ctx, wg, *cfg->Prometheus, &build, registry, buildInfoPeriod);
  configured = true;
  return {};
}

async::ShutdownFunc metrics::serveMetrics(WaitGroup& wg) const {
  if (!prom) return Noop;
  return prom->serveMetrics(wg);
}

Status Configure(Context& ctx, WaitGroup& wg, const Config* config, const BuildInfoConfig& buildInfo) {
  return metricsInstance().configure(ctx, wg, config, buildInfo, DefaultRegistry());
}

async::ShutdownFunc ServeMetrics(WaitGroup& wg) { return metricsInstance().serveMetrics(wg); }

}  // namespace rw::metrics
