#include "train/starter.hpp"

#include <gtest/gtest.h>

#include "recording_metrics.hpp"
#include "support/log_capture.hpp"

namespace rw::train {
namespace {

service::Location At(std::string ip, std::string dns = "") {
  service::Location where;
  where.IP = std::move(ip);
  where.DNS = std::move(dns);
  return where;
}

service::TrainConfig Train() {
  service::TrainConfig train;
  train.HostIP = "127.0.0.40";
  return train;
}

std::shared_ptr<service::DeviceEntry> Entry(std::uint8_t version, std::map<std::string, service::Location> where) {
  auto entry = std::make_shared<service::DeviceEntry>();
  entry->ResolvedVersion = version;
  entry->Location = std::move(where);
  entry->SNMPItems = {{"sysName", ".1.3.6.1.2.1.1.5.0"}};
  return entry;
}

class StarterTest : public ::testing::Test {
 protected:
  service::SNMPConfig snmp;
  service::TrainConfig train = Train();
  service::RangeSettings range;
  std::shared_ptr<testing::RecordingMetrics> metrics = std::make_shared<testing::RecordingMetrics>();
  Context ctx;
  WaitGroup wg;

  // Starts, then ends every task before it polls (the first cycle is one interval away).
  std::vector<std::string> StartAndStop(Starter& starter) {
    starter.Start(ctx, wg);
    ctx.Cancel();
    wg.Wait();
    std::vector<std::string> names;
    for (const auto& task : starter.Tasks()) names.push_back(task->Name);
    return names;
  }
};

TEST_F(StarterTest, SwitchesThenWAPsThenTheCCU) {
  range.Switches = Entry(1, {{"sw2", At("0.0.0.12")}, {"sw1", At("0.0.0.11", "localhost:1161")}});
  range.WAPs = Entry(3, {{"car1", At("14:1162")}});
  range.CCU = Entry(3, {{"ignored", At("0.0.0.99")}});
  range.CCU->IP = "0.0.0.1";
  auto starter = NewStarter(snmp, train, range, metrics);
  EXPECT_EQ(StartAndStop(*starter),
            (std::vector<std::string>{"task-switches-localhost:1161", "task-switches-127.0.0.12",
                                      "task-WAPs-127.0.0.14:1162", "task-CCU-127.0.0.1"}));
  EXPECT_EQ(starter->locations()[3]->String(), "'CCU' (main - 127.0.0.1)");
  for (const auto& task : starter->Tasks()) {
    EXPECT_EQ(task->Interval, std::chrono::seconds(120)) << "the default for a zero interval";
    EXPECT_FALSE(task->StartImmediately);
  }
  EXPECT_TRUE(metrics->Calls().empty()) << "nothing polls before the first interval has passed";
}

TEST_F(StarterTest, ConfiguredIntervalIsUsed) {
  snmp.Interval = std::chrono::seconds(30);
  range.Switches = Entry(1, {{"sw1", At("0.0.0.11")}});
  auto starter = NewStarter(snmp, train, range, metrics);
  StartAndStop(*starter);
  ASSERT_EQ(starter->Tasks().size(), 1u);
  EXPECT_EQ(starter->Tasks()[0]->Interval, std::chrono::seconds(30));
}

TEST_F(StarterTest, BadEntriesStartNoPollerAndTheOthersStart) {
  range.Switches = Entry(0, {{"unresolved", At("0.0.0.11")}});
  range.WAPs = Entry(1, {{"badport", At("0.0.0.12:x")}, {"good", At("0.0.0.13")}});
  range.CCU = std::make_shared<service::DeviceEntry>();  // neither snmp_items nor walk_items
  range.CCU->ResolvedVersion = 3;
  rw::testing::LogCapture log;
  auto starter = NewStarter(snmp, train, range, metrics);
  EXPECT_EQ(StartAndStop(*starter), std::vector<std::string>{"task-WAPs-127.0.0.13"});
  EXPECT_EQ(log.Count("error creating fetcher for switches: 127.0.0.11"), 1u) << log.Text();
  EXPECT_EQ(log.Count("unsupported SNMP version"), 1u) << log.Text();
  EXPECT_EQ(log.Count("error creating fetcher for WAPs: 127.0.0.12:x"), 1u) << log.Text();
  EXPECT_EQ(log.Count("error parsing port of device config address"), 1u) << log.Text();
}

TEST_F(StarterTest, EmptyLocationMapsStartNothing) {
  range.Switches = Entry(1, {});
  range.Switches->IP = "0.0.0.11";
  auto starter = NewStarter(snmp, train, range, metrics);
  EXPECT_TRUE(StartAndStop(*starter).empty());
}

}  // namespace
}  // namespace rw::train
