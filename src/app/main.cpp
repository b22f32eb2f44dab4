// railwarden: watches the network devices of one train unit over SNMP and serves their values as
// Prometheus gauges. This file is the start-up order, the wait for a termination signal and the
// shut-down order; every step calls into the module that owns it.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "app/build_info.hpp"
#include "app/memory.hpp"
#include "app/signals.hpp"
#include "async/server_runner.hpp"
#include "config/loader.hpp"
#include "core/context.hpp"
#include "core/wait_group.hpp"
#include "devicemetrics/poll_statistics.hpp"
#include "devicemetrics/service.hpp"
#include "health/router.hpp"
#include "logging/config.hpp"
#include "logging/log.hpp"
#include "logging/output.hpp"
#include "metrics/build_info.hpp"
#include "metrics/module.hpp"
#include "metrics/process_collector.hpp"
#include "service/config.hpp"
#include "service/fleet.hpp"
#include "service/train_config.hpp"
#include "train/starter.hpp"

namespace rw::app {
namespace {

// Variables that win over every other source of the configuration.
config::EnvMapping CustomEnvToConfigMapping() {
  return {
      {"CCU_SNMP_AUTHPASSPHRASE", "service.snmp.auth_pass"},
      {"CCU_SNMP_PRIVPASSPHRASE", "service.snmp.priv_pass"},
  };
}

// SIGHUP, SIGUSR1 and SIGUSR2 while the service runs: SIGHUP reopens the log files (logrotate's
// postrotate, or a log file deleted by hand), the other two mean nothing here and are only noted.
void OnOtherSignal(int sig) {
  if (sig == SIGHUP) {
    logging::ReopenOutputs();
    LOG_INFO("log files reopened on SIGHUP");
    return;
  }
  LOG_INFO("signal {} ignored", sig == SIGUSR1 ? "SIGUSR1" : "SIGUSR2");
}

// The shut-down operations of what the start-up started, run in this order after the signal.
struct Running {
  std::function<void()> stopServiceServer;
  std::function<void()> stopMetricsServer;
};

int Run(int argc, char** argv) {
  Context ctx;
  WaitGroup wg;
  logging::SetReportCaller(true);
  const auto startTime = std::chrono::system_clock::now();
  const metrics::BuildInfoConfig buildInfo = metrics::NewBuildInfoConfig(kServiceName, Version, BuildDate, startTime);
  service::Config cfg = service::NewConfig();
  const config::EnvMapping customEnvToConfigMapping = CustomEnvToConfigMapping();

  if (Status s = config::LoadIntoForService(cfg, std::string(kServiceName), &customEnvToConfigMapping, argc, argv);
      !s) {
    LOG_FATAL_ERR(s.error(), "cannot load service configuration");
  }
  if (Status s = cfg.service.snmp.FillSnmpValues(); !s) {
    LOG_FATAL_ERR(s.error(), "cannot fill snmp settings from config");
  }
  logging::InitLogger(cfg.logging);

  if (Status s = metrics::Configure(ctx, wg, cfg.metrics ? &*cfg.metrics : nullptr, buildInfo); !s) {
    LOG_FATAL_ERR(s.error(), "cannot configure metrics");
  }

  Result<service::TrainConfig> train = service::LoadTrainConfig();
  if (!train) {
    LOG_FATAL_ERR(train.error(), "cannot load train configuration");
  }

  Result<service::Fleet> fleet = service::LoadFleetConfiguration(cfg.service.FleetFile);
  if (!fleet) {
    LOG_FATAL_ERR(fleet.error(), "cannot load fleet configuration");
  }
  Result<service::RangeSettings> rsuConfig = fleet->GetRangeSettings(train->ZARNRSUType, train->ZARNRSUNumber);
  if (!rsuConfig) {
    // The one soft stop: a unit without settings in the fleet file has nothing to poll. Only the
    // build-info task runs by now; it ends with the context and is joined before ctx goes away.
    LOG_INFO_ERR(rsuConfig.error(), "cannot load train rsu range settings");
    ctx.Cancel();
    wg.Wait();
    return 0;
  }
  auto recorder = devicemetrics::NewService(train->ZARNRSUNumber, train->ZARNRSUType, train->TrainSubType);
  std::shared_ptr<devicemetrics::PollStatistics> pollStatistics;
  if (cfg.metrics && cfg.metrics->pollStatistics) {
    pollStatistics =
        std::make_shared<devicemetrics::PollStatistics>(train->ZARNRSUNumber, train->ZARNRSUType, train->TrainSubType);
  }
  // Lives until the end of Run: its periodic tasks must outlive their threads (see wg.Wait below).
  auto starter = rw::train::NewStarter(cfg.service.snmp, *train, *rsuConfig, recorder, pollStatistics);
  starter->Start(ctx, wg);
  auto [router, routerStatus] = health::NewRouter(kServiceName);
  if (!routerStatus) {
    LOG_FATAL_ERR(routerStatus.error(), "cannot initialize health http router");
  }
  // What "/metrics" serves, in this order: the default registry's families (the standard ones,
  // build_info, the scrape counts), the process's own figures, the device gauges and, when they
  // are on, the poll statistics.
  metrics::Collectables exposed = {std::make_shared<metrics::ProcessCollector>(), recorder->Families()};
  if (pollStatistics) exposed.push_back(pollStatistics);
  Running running;
  running.stopMetricsServer = metrics::ServeMetrics(wg, std::move(exposed));
  running.stopServiceServer = async::StartServer(wg, "", cfg.service.Port, router.AsHandler());

  // Before the start line, so that the line means "ready": a signal from here on is a shut-down.
  QueueTerminationSignals();
  LOG_INFO("Started {}({}) on RSU {} {} - built on {}", kServiceName, Version, train->ZARNRSUType, train->ZARNRSUNumber,
           BuildDate);
  WaitForTerminationSignal(OnOtherSignal);

  ctx.Cancel();
  if (running.stopServiceServer) running.stopServiceServer();
  if (running.stopMetricsServer) running.stopMetricsServer();
  wg.Wait();  // joins the threads the wait group owns; the pollers' are joined with `starter`
  return 0;
}

}  // namespace
}  // namespace rw::app

int main(int argc, char** argv) {
  // Before any thread exists, so that no thread starts with the signals blocked.
  if (!rw::app::InstallSignals()) {
    std::perror("railwarden: cannot create the signal queue");
    return 1;
  }
  rw::app::IgnoreWriteFailureSignals();
  rw::app::SetUpMalloc();
  return rw::app::Run(argc, argv);
}
