// railwarden-status: what the service on this unit sees of its devices, for a technician on the
// train without Prometheus. Reads the local /metrics once and prints a line per device: its name,
// address, whether its last poll cycle reached it, how long ago it last answered and its failures
// by reason. The exit status says whether every device is up, so scripts and runbooks can use it.
//
//   railwarden-status [-config PATH] [-url URL]
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "config/loader.hpp"
#include "device_status.hpp"
#include "exposition_reader.hpp"
#include "http_get.hpp"
#include "logging/config.hpp"
#include "service/config.hpp"

namespace {

// Scripts branch on these numbers and kUsage spells them out, so a change here has to be made in
// that text too.
constexpr int kExitAllUp = 0;
constexpr int kExitDeviceDown = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoAnswer = 3;

constexpr std::string_view kDefaultConfig = "/etc/zarn/railwarden.yml";
constexpr auto kDeadline = std::chrono::seconds(10);
// 256u << 20 is 268,435,456. The shift is done in unsigned int, so where that has 32 bits a value
// of 4096u would wrap to 0.
constexpr std::size_t kLargestScrape = 256u << 20;

constexpr std::string_view kUsage =
    "usage: railwarden-status [-config PATH] [-url URL]\n"
    "  -config PATH   the service's configuration, for the port of /metrics (default /etc/zarn/railwarden.yml;\n"
    "                 RAILWARDEN__METRICS__PROMETHEUS__PORT overrides it as it does for the service)\n"
    "  -url URL       read this instead: http://HOST[:PORT]/metrics\n"
    "exit status: 0 every device is up, 1 a device is down, 2 a bad command line, 3 no answer from the service\n";

int Usage(std::string_view problem) {
  // A string_view need not end in a null byte, so its length goes along as the precision, which
  // printf requires to be an int.
  std::fprintf(stderr, "railwarden-status: %.*s\n%.*s", static_cast<int>(problem.size()), problem.data(),
               static_cast<int>(kUsage.size()), kUsage.data());
  return kExitUsage;
}

int NoAnswer(std::string_view text) {
  std::fprintf(stderr, "railwarden-status: %.*s\n", static_cast<int>(text.size()), text.data());
  return kExitNoAnswer;
}

// The service's own /metrics on this unit, from its configuration as the service loads it.
rw::Result<std::string> MetricsUrl(const std::string& configPath) {
  rw::service::Config config;
  if (rw::Status loaded = rw::config::LoadInto(config, "railwarden", configPath, nullptr); !loaded) {
    return rw::Fail(rw::Error(fmt::format("cannot load {}: {}", configPath, loaded.error().Text())));
  }
  // The order matters: each optional level is tested before the next one is read through it. A
  // port of 0 or 70000 is refused here, before it can get into a URL.
  if (!config.metrics || !config.metrics->Prometheus || !config.metrics->Prometheus->Enabled ||
      config.metrics->Prometheus->Port <= 0 || config.metrics->Prometheus->Port > 65535) {
    return rw::Fail(rw::Error(fmt::format("{} serves no /metrics (metrics.prometheus)", configPath)));
  }
  return fmt::format("http://127.0.0.1:{}/metrics", config.metrics->Prometheus->Port);
}

}  // namespace

int main(int argc, char** argv) {
  // Set up before MetricsUrl loads the configuration, since stdout is meant for the table.
  rw::logging::Config quiet;
  quiet.DisableStdout = true;
  rw::logging::InitLogger(quiet);

  std::string configPath(kDefaultConfig), url;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view opt = args[i];
    // Drops one dash, so "--config" is matched as "-config" below.
    if (opt.starts_with("--")) opt.remove_prefix(1);
    std::string_view value;
    if (auto eq = opt.find('='); eq != std::string_view::npos) {
      value = opt.substr(eq + 1);
      opt = opt.substr(0, eq);
    } else if ((opt == "-config" || opt == "-url") && i + 1 < args.size()) {
      // Takes the next argument whatever it looks like, so "-config -url" reads "-url" as the
      // path.
      value = args[++i];
    }
    if (opt == "-h" || opt == "-help") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      return kExitAllUp;
    }
    // i has moved on only for the two known options, so args[i] is still the argument as typed,
    // dashes and '=' included.
    if (opt != "-config" && opt != "-url") return Usage(fmt::format("unknown argument '{}'", args[i]));
    // Catches both "-url=" and a final "-url" with nothing after it. When an option is repeated,
    // the last value wins.
    if (value.empty()) return Usage(fmt::format("{} needs a value", opt));
    (opt == "-config" ? configPath : url) = std::string(value);
  }
  // With -url given, the configuration is never loaded, so it may be missing or broken.
  if (url.empty()) {
    auto fromConfig = MetricsUrl(configPath);
    if (!fromConfig) return NoAnswer(fromConfig.error().Text());
    url = *fromConfig;
  }
  auto parsed = rw::tools::ParseHttpUrl(url);
  if (!parsed) return Usage(parsed.error().Text());

  auto body = rw::tools::HttpGet(*parsed, kDeadline, kLargestScrape);
  if (!body) return NoAnswer(fmt::format("{}: {}", url, body.error().Text()));
  auto samples = rw::tools::ReadExposition(*body);
  if (!samples) return NoAnswer(fmt::format("{}: {}", url, samples.error().Text()));
  const auto devices = rw::tools::DeviceStatuses(*samples);
  // Without this check an empty list would leave count at 0 below and exit as if every device were
  // up.
  if (devices.empty()) return NoAnswer(fmt::format("{}: no device on /metrics (yet)", url));

  // Wall-clock seconds since the Unix epoch, with the fraction kept.
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string table = rw::tools::StatusTable(devices, now);
  std::fwrite(table.data(), 1, table.size(), stdout);

  std::string down;
  std::size_t count = 0;
  for (const auto& d : devices) {
    if (!d.Down()) continue;
    // The separator goes in front of every name but the first, giving "a, b".
    down += fmt::format("{}{}", down.empty() ? "" : ", ", d.device);
    ++count;
  }
  if (count == 0) return kExitAllUp;
  // Goes to stderr, so redirected stdout holds the table alone.
  std::fprintf(stderr, "railwarden-status: %zu of %zu devices down: %s\n", count, devices.size(), down.c_str());
  return kExitDeviceDown;
}
