// One device's poll cycle against a real snmpd on loopback: the cycle's own CPU time (the CPU
// column) against its wall time (the Time column). Goal: CPU under 5% of wall time.
// Needs snmpd on PATH; the benchmark is skipped without it.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "devicemetrics/service.hpp"
#include "support/parsed_exposition.hpp"
#include "support/ports.hpp"
#include "support/scrape_text.hpp"
#include "support/socket_activation.hpp"
#include "train/new_location.hpp"

namespace {

// snmpd with a private configuration on a loopback port, for the life of the benchmark. It serves a
// socket bound here, so the port is its own from the start.
class LoopbackSnmpd {
 public:
  LoopbackSnmpd() {
    const int socket = rw::testing::BindLoopback(SOCK_DGRAM, port_);
    dir_ = std::filesystem::temp_directory_path() / fmt::format("rw-bench-snmpd-{}", ::getpid());
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "snmpd.conf") << "rocommunity kertum 127.0.0.1\nsysName bench\n";
    pid_ = ::fork();
    if (pid_ == 0) {
      std::string conf = (dir_ / "snmpd.conf").string(), persist = "--persistentDir=" + (dir_ / "p").string();
      std::string log = (dir_ / "log").string(), address = fmt::format("udp:127.0.0.1:{}", port_);
      const std::string self = std::to_string(::getpid());
      if (!rw::testing::PassAsActivated(socket)) ::_exit(126);
      ::setenv("LISTEN_FDS", "1", 1);
      ::setenv("LISTEN_PID", self.c_str(), 1);
      ::execlp("snmpd", "snmpd", "-C", "-c", conf.c_str(), persist.c_str(), "-f", "-Lf", log.c_str(), "-M", "/dev/null",
               address.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(socket);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
  ~LoopbackSnmpd() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    std::filesystem::remove_all(dir_);
  }
  int port() const { return port_; }
  bool running() { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::filesystem::path dir_;
};

void BM_PollCycle(benchmark::State& state) {
  LoopbackSnmpd snmpd;
  if (!snmpd.running()) {
    state.SkipWithError("snmpd did not start");
    return;
  }
  rw::service::SNMPConfig cfg;
  cfg.Timeout = std::chrono::seconds(2);
  cfg.Community = "kertum";
  std::map<std::string, std::string> items;
  // The system group without sysObjectID, and ifTable without ifSpecific: OID values are not
  // decoded, and their error lines would be measured too.
  const int sysColumns[] = {1, 3, 4, 5, 6, 7};
  for (int i = 0; i < 24; ++i) items[fmt::format("sys{}", i)] = fmt::format(".1.3.6.1.2.1.1.{}.0", sysColumns[i % 6]);
  std::map<std::string, rw::fetch::WalkItem> walks;
  for (const char* name : {"ifTable", "ifTableAgain"}) {
    rw::fetch::WalkItem item{".1.3.6.1.2.1.2.2", 1, 22, {}};
    for (int stride = 0; stride < 21; ++stride) item.Fields.push_back({fmt::format("f{}", stride), stride, ""});
    walks[name] = item;
  }
  auto families = std::make_shared<rw::devicemetrics::DeviceFamilies>("1", "T", "S");
  auto recorder = std::make_shared<rw::devicemetrics::Service>(families);
  auto poller = rw::train::newLocation("sw1", "switches", fmt::format("127.0.0.1:{}", snmpd.port()),
                                       rw::snmp::kVersion2c, cfg, recorder, items, {}, walks);
  if (!poller) {
    state.SkipWithError(poller.error().Text().c_str());
    return;
  }
  rw::Context ctx;
  rusage before{};
  ::getrusage(RUSAGE_THREAD, &before);
  for (auto _ : state) {
    if (auto status = (*poller)->Run(ctx); !status) {
      state.SkipWithError(status.error().Text().c_str());
      break;
    }
  }
  rusage after{};
  ::getrusage(RUSAGE_THREAD, &after);
  // Loopback sends are charged to the sender: the kernel part includes delivering each request
  // to snmpd, which a real network would not bill to this thread.
  auto ms = [](timeval t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  const double cycles = static_cast<double>(state.iterations());
  state.counters["user_ms"] = (ms(after.ru_utime) - ms(before.ru_utime)) / cycles;
  state.counters["sys_ms"] = (ms(after.ru_stime) - ms(before.ru_stime)) / cycles;
  state.counters["values"] =
      static_cast<double>(rw::testing::ParsedExposition(rw::testing::CollectedText(*families)).size());
}
BENCHMARK(BM_PollCycle)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
