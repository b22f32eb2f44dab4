// A device that answers at once, with one value that cannot be read as its type: the answer counts,
// that one value is lost with the decoder's error line, every other value is fetched. Our client
// against a scripted device over 127.0.0.1, SNMPv2c and SNMPv3 (authPriv), get and walk.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>

#include "fetch/getter.hpp"
#include "fetch/walker.hpp"
#include "snmp/message.hpp"
#include "snmp/oid_text.hpp"
#include "support/log_capture.hpp"
#include "support/scripted_agent.hpp"
#include "support/v3_agent.hpp"

namespace rw::fetch {
namespace {

using namespace std::chrono_literals;
using snmp::testing::RawBinding;
using snmp::testing::ScriptedAgent;

// The switch's answer from the field: Gauge32 1410065408 sent in five octets (net-snmp reads it).
const std::string kFiveOctetGauge("\x02\x54\x0b\xe4\x00", 5);
constexpr auto kTimeout = 20s;  // far above any honest answer here: a fetch that waits for it fails the test

// The device's objects in OID order; sysServices and one cell of the table carry the bad Gauge32.
const std::vector<RawBinding> kObjects = {
    {".1.3.6.1.2.1.1.3.0", 0x43, "\x64"},          {".1.3.6.1.2.1.1.5.0", 0x04, "sw1"},
    {".1.3.6.1.2.1.1.7.0", 0x42, kFiveOctetGauge}, {".1.3.6.1.2.1.2.2.1.1.1", 0x02, "\x01"},
    {".1.3.6.1.2.1.2.2.1.1.2", 0x02, "\x02"},      {".1.3.6.1.2.1.2.2.1.5.1", 0x42, kFiveOctetGauge},
    {".1.3.6.1.2.1.2.2.1.5.2", 0x42, "\x64"},      {".1.3.6.1.2.1.4.1.0", 0x02, "\x01"},
};

std::vector<RawBinding> Answer(std::uint8_t pduType, const std::vector<std::string>& oids) {
  std::vector<RawBinding> out;
  for (const std::string& oid : oids) {
    const RawBinding* found = nullptr;
    for (const RawBinding& o : kObjects) {
      if (pduType == snmp::kPduGetNextRequest ? snmp::CompareOids(o.oid, oid) > 0 : o.oid == oid) {
        found = &o;
        break;
      }
    }
    out.push_back(
        found != nullptr
            ? *found
            : RawBinding{oid, pduType == snmp::kPduGetNextRequest ? std::uint8_t{0x82} : std::uint8_t{0x80}, ""});
  }
  return out;
}

snmp::ClientSettings Settings(std::uint8_t version) {
  snmp::ClientSettings s;
  s.target = "127.0.0.1";
  s.Version = version;
  s.Timeout = kTimeout;
  s.Community = "kertum";
  s.userName = "monitor";
  s.msgFlags = snmp::kFlagAuth | snmp::kFlagPriv;
  s.auth = snmp::AuthProtocol::SHA;
  s.authPassphrase = Secret("test-auth-phrase");
  s.priv = snmp::PrivProtocol::AES;
  s.privPassphrase = Secret("test-priv-phrase");
  return s;
}

// The scripted device for one version, answering from kObjects.
std::unique_ptr<ScriptedAgent> Device(std::uint8_t version) {
  if (version == snmp::kVersion2c) {
    return std::make_unique<ScriptedAgent>([](const ScriptedAgent::Request& r) {
      return std::vector<std::string>{snmp::testing::V2cResponse(r.requestId, 0, Answer(r.pduType, r.oids))};
    });
  }
  auto agent = std::make_shared<snmp::testing::V3Agent>(Settings(snmp::kVersion3),
                                                        std::string("\x80\x00\x1f\x88\x80sw1", 8), 1, 100);
  return std::make_unique<ScriptedAgent>(ScriptedAgent::Raw{}, [agent](std::string_view datagram) {
    std::vector<std::string> out;
    if (auto req = agent->Read(datagram)) {
      out.push_back(req->discovery ? agent->Discovery(*req) : agent->Response(*req, Answer(req->pduType, req->oids)));
    }
    return out;
  });
}

struct Version {
  const char* name;
  std::uint8_t code;
};
void PrintTo(const Version& v, std::ostream* os) { *os << v.name; }

class UndecodableAnswer : public ::testing::TestWithParam<Version> {
 protected:
  void SetUp() override {
    device_ = Device(GetParam().code);
    snmp::ClientSettings s = Settings(GetParam().code);
    s.Port = device_->Port();
    client_ = snmp::NewClient(s);
    ASSERT_TRUE(client_->Connect());
  }
  std::unique_ptr<ScriptedAgent> device_;
  std::unique_ptr<snmp::SnmpClient> client_;
};

TEST_P(UndecodableAnswer, GetterLosesOnlyThatValue) {
  Getter getter(*client_,
                {{"name", ".1.3.6.1.2.1.1.5.0"}, {"services", ".1.3.6.1.2.1.1.7.0"}, {"uptime", ".1.3.6.1.2.1.1.3.0"}},
                {});
  rw::testing::LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  auto values = getter.FetchItems();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(values) << values.error().Text();
  EXPECT_LT(took, kTimeout / 2) << "the prompt answer must not wait for the deadline";
  EXPECT_EQ(*values, (ValueMap{{"name", std::string("sw1")}, {"uptime", std::uint64_t{100}}}));
  EXPECT_EQ(log.Count("undecodable Gauge32 value for oid .1.3.6.1.2.1.1.7.0"), 1u) << log.Text();
  EXPECT_EQ(log.Count("failed to parse oid value: {Name:.1.3.6.1.2.1.1.7.0 Type:Gauge32 Value:[2 84 11 228 0]}"), 1u)
      << log.Text();
}

// The undecodable cell is still handed to the walker: its name is readable, so the walk goes on
// from it, and the positions of the cells after it stay where the table layout puts them.
TEST_P(UndecodableAnswer, WalkerLosesOnlyThatCell) {
  Walker walker(*client_, "ifs", WalkItem{".1.3.6.1.2.1.2.2", 1, 2, {{"index", 0, ""}, {"speed", 1, ""}}});
  rw::testing::LogCapture log;
  auto values = walker.FetchItems();
  ASSERT_TRUE(values) << values.error().Text();
  EXPECT_EQ(*values, (ValueMap{{"ifs.1_index", std::int64_t{1}},
                               {"ifs.2_index", std::int64_t{2}},
                               {"ifs.2_speed", std::uint64_t{100}}}));
  EXPECT_EQ(log.Count("undecodable Gauge32 value for oid .1.3.6.1.2.1.2.2.1.5.1"), 1u) << log.Text();
  EXPECT_EQ(log.Count("failed to parse value for field speed: walker: ifs"), 1u) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(Versions, UndecodableAnswer,
                         ::testing::Values(Version{"v2c", snmp::kVersion2c}, Version{"v3", snmp::kVersion3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rw::fetch
