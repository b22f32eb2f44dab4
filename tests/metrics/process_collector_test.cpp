/*
 * Checks the process metrics collector against three sources: the running test process, where only
 * rough bounds can hold, a prepared directory whose numbers give exact results, and a path that
 * does not exist. The first two tests index the collected families by name and read a single
 * number out of a family through a small helper. The collector is given the path of the process
 * directory, while the boot time sits one level above it, so the prepared layout needs both
 * levels.
 */
#include "metrics/process_collector.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace rw::metrics {
namespace {

std::map<std::string, MetricFamily> ByName(const std::vector<MetricFamily>& families) {
  std::map<std::string, MetricFamily> out;
  for (const auto& f : families) out.emplace(f.name, f);
  return out;
}

double Value(const MetricFamily& f) {
  // Whatever is not a counter is read as a gauge, so this does not suit histograms. at(0) throws
  // on a family without series, which ends the test as a failure.
  return f.type == MetricType::Counter ? f.metric.at(0).counter.value : f.metric.at(0).gauge.value;
}

TEST(ProcessCollector, ReadsTheRunningProcess) {
  const auto families = ByName(ProcessCollector().Collect());
  for (const char* name :
       {"process_cpu_seconds_total", "process_open_fds", "process_max_fds", "process_virtual_memory_bytes",
        "process_virtual_memory_max_bytes", "process_resident_memory_bytes", "process_start_time_seconds",
        "process_network_receive_bytes_total", "process_network_transmit_bytes_total"}) {
    EXPECT_EQ(families.count(name), 1u) << name;
  }
  const double now = static_cast<double>(std::time(nullptr));
  // The start time can only be bounded: the test binary must have started within ten minutes of
  // now.
  EXPECT_NEAR(Value(families.at("process_start_time_seconds")), now, 600);
  // Standard input, output and error already make three.
  EXPECT_GT(Value(families.at("process_open_fds")), 2);
  EXPECT_GT(Value(families.at("process_resident_memory_bytes")), 1e5);
  EXPECT_EQ(families.at("process_cpu_seconds_total").type, MetricType::Counter);
}

// A prepared /proc layout with known figures.
TEST(ProcessCollector, FiguresFromProcFiles) {
  // The process id in the name keeps test runs at the same time out of each other's directory.
  const auto root = std::filesystem::temp_directory_path() / ("rw-proc-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "self" / "fd");
  std::filesystem::create_directories(root / "self" / "net");
  for (int i = 0; i < 4; ++i) std::ofstream(root / "self" / "fd" / std::to_string(i)) << "";
  std::ofstream(root / "stat") << "cpu  1 2 3\nbtime 1700000000\n";
  // Command names may hold blanks and parentheses.
  std::ofstream(root / "self" / "stat") << "42 (rail (warden) x) S 1 42 42 0 -1 4194560 100 0 0 0 250 150 0 0 20 0 7 "
                                           "0 500 123456789 1000 18446744073709551615\n";
  std::ofstream(root / "self" / "limits")
      << "Limit                     Soft Limit           Hard Limit           Units     \n"
         "Max open files            1024                 524288               files     \n"
         "Max address space         unlimited            unlimited            bytes     \n";
  std::ofstream(root / "self" / "net" / "dev")
      << "Inter-|   Receive                                                |  Transmit\n"
         " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls "
         "carrier compressed\n"
         "    lo:    1000      10    0    0    0     0          0         0     1000      10    0    0    0     0  "
         "     0          0\n"
         "  eth0:    2000      20    0    0    0     0          0         0      500       5    0    0    0     0  "
         "     0          0\n";

  const auto families = ByName(ProcessCollector((root / "self").string()).Collect());
  // Collect has returned its figures by now. Removing the directory before the checks leaves
  // nothing behind when at() throws on a missing family.
  std::filesystem::remove_all(root);
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
  // User time 250 plus system time 150, in clock ticks: at 100 ticks a second that is 4 seconds.
  EXPECT_DOUBLE_EQ(Value(families.at("process_cpu_seconds_total")), 400 / ticks);
  // Boot time plus the start offset in ticks: 500 ticks at 100 a second give 1700000005.
  EXPECT_DOUBLE_EQ(Value(families.at("process_start_time_seconds")), 1700000000 + 500 / ticks);
  EXPECT_DOUBLE_EQ(Value(families.at("process_virtual_memory_bytes")), 123456789);
  // The resident size is in pages, unlike the virtual size, which is in bytes already.
  EXPECT_DOUBLE_EQ(Value(families.at("process_resident_memory_bytes")), 1000 * page);
  EXPECT_DOUBLE_EQ(Value(families.at("process_open_fds")), 4);
  // The soft limit is expected, not the hard one of 524288.
  EXPECT_DOUBLE_EQ(Value(families.at("process_max_fds")), 1024);
  EXPECT_DOUBLE_EQ(Value(families.at("process_virtual_memory_max_bytes")), 18446744073709551615.0);
  // Summed over the interfaces, loopback included: 1000 + 2000 received, 1000 + 500 sent.
  EXPECT_DOUBLE_EQ(Value(families.at("process_network_receive_bytes_total")), 3000);
  EXPECT_DOUBLE_EQ(Value(families.at("process_network_transmit_bytes_total")), 1500);
}

TEST(ProcessCollector, MissingFilesLeaveTheirFamiliesOut) {
  EXPECT_TRUE(ProcessCollector("/nonexistent/proc/self").Collect().empty());
}

}  // namespace
}  // namespace rw::metrics
