// A device that lost its boots or time, or that went silent for a few requests (or answered them
// only with unknownEngineID reports it could not sign), is discovered again as at first contact,
// before the next request; what an unauthenticated report says never changes what the client
// holds. Our client against a scripted SNMPv3 agent that answers as a real one does: requests
// outside its time window draw a signed notInTimeWindows report that names its own boots and time.
// The agent is reached over a ScriptedLink, so that its answers are never late and its silences
// always are, whatever the machine's load.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

#include "snmp/scripted_link.hpp"
#include "snmp/transport.hpp"
#include "snmp/usm_session.hpp"
#include "support/v3_agent.hpp"

namespace rw::snmp::rediscovery {
namespace {

using namespace std::chrono_literals;
using testing::RawBinding;
using testing::ScriptedV3Agent;
using testing::V3Agent;
using testing::V3Request;

const std::string kEngine(
    "\x80\x00\x1f\x88\x80"
    "ccu-1",
    10);
const std::vector<RawBinding> kSysName = {{".1.3.6.1.2.1.1.5.0", 0x04, "ccu-1"}};

ClientSettings Settings() {
  return testing::MonitorSettings(kFlagAuth | kFlagPriv, 100ms, AuthProtocol::SHA256, PrivProtocol::AES192C);
}

// The agent, reachable only through a client's link.
class Ccu : public ScriptedV3Agent {
 public:
  Ccu(std::int64_t boots, std::int64_t time, Script script)
      : ScriptedV3Agent(Settings(), kEngine, boots, time, std::move(script), Serving::InProcess) {}
  std::unique_ptr<SnmpClient> Client() { return testing::ClientOver(Settings(), Answering()); }
};

std::vector<std::string> LikeARealAgent(V3Agent& v3, const V3Request& req, int) {
  if (!v3.InTimeWindow(req)) return {v3.Report(req, testing::kUsmNotInTimeWindows, true, v3.Boots(), v3.Time())};
  return {v3.Response(req, kSysName)};
}

Result<SnmpResponse> GetSysName(SnmpClient& c) { return c.Get({".1.3.6.1.2.1.1.5.0"}); }

// The engine ID stays, its boots go back (a reboot that lost the counter) or its time does (a
// device that keeps no counter, rebooted after more than the 150-second window): the next request
// is answered after one more discovery.
TEST(UsmRediscovery, EngineThatLostItsBootsOrTimeIsDiscoveredAgain) {
  struct Case {
    const char* what;
    std::int64_t boots, time;  // before
    std::int64_t bootsAfter, timeAfter;
  };
  for (const Case& tc : {Case{"boots 3 -> 1", 3, 1000, 1, 5}, Case{"time 1000 -> 5, boots kept at 1", 1, 1000, 1, 5},
                         Case{"boots 3 -> 2", 3, 10, 2, 400}}) {
    SCOPED_TRACE(tc.what);
    Ccu ccu(tc.boots, tc.time, LikeARealAgent);
    auto c = ccu.Client();
    ASSERT_TRUE(c->Connect());
    ASSERT_TRUE(GetSysName(*c));
    ASSERT_TRUE(GetSysName(*c));
    EXPECT_EQ(ccu.Discoveries(), 1);
    ccu.Reboot(tc.bootsAfter, tc.timeAfter);
    auto resp = GetSysName(*c);
    ASSERT_TRUE(resp) << resp.error().Text();
    EXPECT_EQ(resp->Variables.at(0).Value, VarBindValue(Bytes{"ccu-1"}));
    EXPECT_EQ(ccu.Discoveries(), 2);
    ASSERT_TRUE(GetSysName(*c));
    EXPECT_EQ(ccu.Discoveries(), 2) << "once is enough";
  }
}

// Reports that anyone could forge never move the client: not with older boots claimed, not with a
// refusal on every request. Neither does a signed message from an earlier life of the engine
// while a genuine answer comes too.
TEST(UsmRediscovery, WhatProvesNothingChangesNothing) {
  V3Agent earlierLife(Settings(), kEngine, 2, 50);
  Ccu ccu(4, 1000, [&](V3Agent& v3, const V3Request& req, int n) {
    if (n <= 2) {
      return std::vector<std::string>{v3.Report(req, testing::kUsmNotInTimeWindows, false, 1, 5),
                                      earlierLife.Report(req, testing::kUsmNotInTimeWindows, true, 2, 50),
                                      v3.Response(req, kSysName)};
    }
    return std::vector<std::string>{v3.Report(req, testing::kUsmWrongDigests, false, 1, 5)};
  });
  auto c = ccu.Client();
  ASSERT_TRUE(c->Connect());
  ASSERT_TRUE(GetSysName(*c));
  ASSERT_TRUE(GetSysName(*c));
  for (int i = 0; i < UsmSession::kRediscoverAfterSilentRequests + 1; ++i) {
    auto resp = GetSysName(*c);
    ASSERT_FALSE(resp);
    EXPECT_NE(resp.error().Text().find("usmStatsWrongDigests"), std::string::npos) << resp.error().Text();
  }
  EXPECT_EQ(ccu.Discoveries(), 1);
}

// A device replaced by another engine that drops what it cannot read: after a few requests without
// any answer the next one starts with discovery and reaches the new engine. While nothing answers,
// a discovery costs no more than the request it replaces.
TEST(UsmRediscovery, SilentRequestsInARowLeadToDiscovery) {
  Ccu ccu(3, 1000, LikeARealAgent);
  auto c = ccu.Client();
  ASSERT_TRUE(c->Connect());
  ASSERT_TRUE(GetSysName(*c));
  ccu.Replace(std::string("\x80\x00\x1f\x88\x80"
                          "ccu-2",
                          10),
              1, 7);
  ccu.IgnoreDiscoveries(1);
  const int silent = UsmSession::kRediscoverAfterSilentRequests;
  for (int i = 0; i <= silent; ++i) {
    auto resp = GetSysName(*c);
    ASSERT_FALSE(resp) << i;
    EXPECT_TRUE(errors::Is(resp.error(), ErrRequestTimeout)) << resp.error().Text();
    EXPECT_EQ(ccu.Discoveries(), i < silent ? 1 : 2) << i;
  }
  auto resp = GetSysName(*c);
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(ccu.Discoveries(), 3);
  EXPECT_EQ(ccu.Requests(), 2);  // the first request to each engine; the new one read no other
}

// A device replaced by another engine that answers as snmpd does: an unsigned unknownEngineID report
// for each request to the engine it is not. That is no evidence by itself, but three requests in a
// row without an answer we could believe are: the next one starts with discovery.
TEST(UsmRediscovery, UnsignedReportsInARowCountAsSilence) {
  Ccu ccu(3, 1000, [](V3Agent& v3, const V3Request& req, int n) {
    if (n <= UsmSession::kRediscoverAfterSilentRequests) {
      return std::vector<std::string>{v3.Report(req, testing::kUsmUnknownEngineIds, false, 0, 0)};
    }
    return LikeARealAgent(v3, req, n);
  });
  auto c = ccu.Client();
  ASSERT_TRUE(c->Connect());
  for (int i = 0; i < UsmSession::kRediscoverAfterSilentRequests; ++i) {
    auto resp = GetSysName(*c);
    ASSERT_FALSE(resp) << i;
    EXPECT_NE(resp.error().Text().find("usmStatsUnknownEngineIDs"), std::string::npos) << resp.error().Text();
    EXPECT_EQ(ccu.Discoveries(), 1) << i;
  }
  auto resp = GetSysName(*c);
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(ccu.Discoveries(), 2);
}

// Signed answers from boots older than the engine's discovery says end each attempt at its
// deadline, without waiting for the retries: the time-out says how many attempts were made.
TEST(UsmRediscovery, SignedAnswersOutsideTheWindowCutTheAttemptsShort) {
  ClientSettings s = Settings();
  s.retries = 3;
  ScriptedV3Agent ccu(
      s, kEngine, 4, 1000,
      [](V3Agent& v3, const V3Request& req, int) {
        return std::vector<std::string>{v3.Report(req, testing::kUsmNotInTimeWindows, true, 2, 50)};
      },
      ScriptedV3Agent::Serving::InProcess);
  auto c = testing::ClientOver(s, ccu.Answering());
  ASSERT_TRUE(c->Connect());
  auto resp = GetSysName(*c);
  ASSERT_FALSE(resp);
  EXPECT_TRUE(errors::Is(resp.error(), ErrRequestTimeout)) << resp.error().Text();
  EXPECT_EQ(resp.error().Text(),
            "request timeout (after 1 of 4 attempts: the agent's signed answers lay outside the time window)");
  EXPECT_EQ(ccu.Requests(), 2) << "one attempt before the discovery, one after";
  EXPECT_EQ(ccu.Discoveries(), 2);
}

}  // namespace
}  // namespace rw::snmp::rediscovery
