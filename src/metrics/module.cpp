/*
 * Applies the metrics configuration to one process-wide instance and serves the result over HTTP.
 * Configure validates first, then creates the metrics types; an enabled Prometheus type registers
 * its families and starts the delayed build-info task. ServeMetrics uses what Configure left
 * behind, so it has to come later. The instance has no lock of its own, so Configure must have
 * finished before another thread uses it.
 */
#include "metrics/module.hpp"

#include "chainmonitoring/store.hpp"
#include "http/router.hpp"
#include "metrics/exposition.hpp"
#include "metrics/registry.hpp"

namespace rw::metrics {
namespace {

// Allocated on first use and never deleted, so it stays valid for threads that still run while
// static objects are destroyed at exit.
metrics& metricsInstance() {
  static auto* instance = new metrics();
  return *instance;
}

void Noop() {}

}  // namespace

const Histogram::BucketBoundaries& DefaultBuckets() {
  static const Histogram::BucketBoundaries kBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
  return kBuckets;
}

Status Validate(const Config* config) {
  if (config == nullptr) return Fail(Error("config cannot be nil"));
  // A section that is present but disabled counts as off, so on its own it does not satisfy the
  // check below.
  const bool prometheusOn = config->Prometheus.has_value() && config->Prometheus->Enabled;
  if (!config->ChainMonitoring && !prometheusOn) return Fail(Error("no metrics types enabled"));
  // A missing section goes on as null, which the overload accepts: chain monitoring alone is a
  // valid configuration.
  return Validate(config->Prometheus ? &*config->Prometheus : nullptr);
}

Status Validate(const PrometheusConfig* config) {
  // The port matters only when enabled; a disabled section with port 0 passes.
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

prometheusMetrics::prometheusMetrics(const PrometheusConfig& cfg, const BuildInfoConfig* buildInfo, Registry& registry,
                                     std::chrono::nanoseconds period)
    : enabled(cfg.Enabled), port(cfg.Port), buildInfoPeriod(period), registry_(&registry) {
  // Copied, so the caller's record may go after construction. The registry is kept by pointer and
  // has to outlive this object.
  if (buildInfo != nullptr) build = *buildInfo;
}

void prometheusMetrics::init(Context& ctx, WaitGroup& wg) {
  // A family declares no label names: each series brings its own labels. The names these
  // families take are "topic", "message_type", "result", "direction" (AMQP); "path", "method",
  // "request_source", "status" (HTTP requests); "path", "host", "method", "status" (HTTP sends);
  // "device", "address", "frame_name", "result" (UDP); "source", "trainmode" (train mode).
  amqpMessageCount = &registry_->Register<Counter>("amqp_messages_total", "The total number of AMQP messages.");
  // Registering a histogram family fixes no buckets: the bounds are passed to the Add that creates
  // a series.
  amqpMessageDuration =
      &registry_->Register<Histogram>("amqp_duration_time_seconds", "Duration of AMQP message processing and sending.");
  httpRequestCount = &registry_->Register<Counter>("http_requests_total", "The total number of HTTP requests.");
  httpRequestDuration = &registry_->Register<Histogram>("http_response_time_seconds", "Duration of HTTP requests.");
  httpSendCount = &registry_->Register<Counter>("http_send_count", "The total number of HTTP request sends.");
  httpSendDuration = &registry_->Register<Histogram>("http_send_time_seconds", "Duration of HTTP request sends.");
  udpSendCount =
      &registry_->Register<Counter>("udp_send_count", "The total number of udp frames sent from a specific source.");
  udpReceiveCount = &registry_->Register<Counter>("udp_receive_count",
                                                  "The total number of udp frames received from a specific source.");
  trainMode = &registry_->Register<Gauge>("trainmode", "Operational mode of the train.");
  initBuildInfo(ctx, wg);
}

void prometheusMetrics::initBuildInfo(Context& ctx, WaitGroup& wg) {
  // Without an enabled record no family is registered, no task starts and `buildInfo` stays null.
  if (!build || !build->Enabled) return;
  buildInfo = &registry_->Register<Gauge>("build_info",
                                          "Standard build information of the application on the service platform: "
                                          "application name, version, toolchain, build date and start time.");
  // The task holds copies of the record and the period and does not capture `this`, so it does not
  // depend on this object's life. The context is captured by reference, and the family belongs to
  // the registry: both must live until the task ends.
  wg.Go([family = buildInfo, info = *build, period = buildInfoPeriod, &ctx] {
    // Published once, one period after set-up, unless the program stops first.
    if (ctx.WaitFor(period)) return;
    // The information is in the labels; the value is a constant 1. Until this Add the family has
    // no series, so Collect leaves it out.
    family
        ->Add({{"application_name", info.AppName},
               {"version", info.Version},
               {"cxx_version", std::string(ToolchainVersion())},
               {"build_date", info.BuildDate},
               {"start_time", FormatStartTime(info.StartTime)}})
        .Set(1);
  });
}

async::ShutdownFunc prometheusMetrics::serveMetrics(WaitGroup& wg, Collectables collectables) const {
  // A function that does nothing, so the caller can run the shut-down the same way whether or not
  // a server was started.
  if (!enabled || port == 0) return Noop;
  http::Router router;
  (void)router.HandleAll("/metrics", Handler(*registry_, std::move(collectables)));
  return async::StartServer(wg, "", port, router.AsHandler());
}

std::shared_ptr<prometheusMetrics> newPrometheusMetrics(Context& ctx, WaitGroup& wg, const PrometheusConfig& cfg,
                                                        const BuildInfoConfig* buildInfo, Registry& registry,
                                                        std::chrono::nanoseconds buildInfoPeriod) {
  auto prom = std::make_shared<prometheusMetrics>(cfg, buildInfo, registry, buildInfoPeriod);
  // A disabled type is still returned, but nothing is registered and no task starts.
  if (prom->enabled) prom->init(ctx, wg);
  return prom;
}

Status metrics::Configure(Context& ctx, WaitGroup& wg, const Config* cfg, const BuildInfoConfig& build,
                          Registry& registry, std::chrono::nanoseconds buildInfoPeriod) {
  // Everything below relies on this check: it refuses a null `cfg`, which the next line
  // dereferences.
  if (auto valid = Validate(cfg); !valid) return valid;
  config = *cfg;
  buildInfo = build;
  cm = newChainmonitoringMetrics(cfg->ChainMonitoring);
  // The address of `build` is needed only during this call, since the constructor copies the
  // record.
  if (cfg->Prometheus) prom = newPrometheusMetrics(ctx, wg, *cfg->Prometheus, &build, registry, buildInfoPeriod);
  configured = true;
  return {};
}

async::ShutdownFunc metrics::serveMetrics(WaitGroup& wg, Collectables collectables) const {
  // Null when the configuration has no Prometheus section, and also before Configure has run.
  if (!prom) return Noop;
  return prom->serveMetrics(wg, std::move(collectables));
}

Status Configure(Context& ctx, WaitGroup& wg, const Config* config, const BuildInfoConfig& buildInfo) {
  // Leaves the build-info period at its default; the member function takes another registry or
  // period.
  return metricsInstance().Configure(ctx, wg, config, buildInfo, DefaultRegistry());
}

// The collectables are handed on by move down to the "/metrics" handler; when nothing is served
// they are simply dropped.
async::ShutdownFunc ServeMetrics(WaitGroup& wg, Collectables collectables) {
  return metricsInstance().serveMetrics(wg, std::move(collectables));
}

}  // namespace rw::metrics
