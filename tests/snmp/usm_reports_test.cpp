// Reports against an authenticated request. An unauthenticated report proves nothing about its
// sender (anyone who sees the request can forge one with its message ID), so it must not beat the
// genuine answer: it counts only once the deadline has passed without an authenticated answer,
// and then only as the request's failure, never as news of the engine. Authenticated reports act
// at once. Our client against a scripted SNMPv3 agent over a ScriptedLink, whose clock tells how
// long the client waited: an answer that ends the wait costs no time on it, a wait that runs out
// costs its whole time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "snmp/message.hpp"
#include "snmp/scripted_link.hpp"
#include "snmp/usm_session.hpp"
#include "support/v3_agent.hpp"

namespace rw::snmp::reports {
namespace {

using namespace std::chrono_literals;
using testing::RawBinding;
using testing::V3Agent;
using testing::V3Request;
using Clock = Transport::Clock;

const std::string kEngine(
    "\x80\x00\x1f\x88\x80"
    "ccu",
    8);
constexpr std::int64_t kBoots = 4;
constexpr std::int64_t kTime = 1000;

constexpr auto kTimeout = 2s;

ClientSettings Settings(std::uint8_t level) { return testing::MonitorSettings(level, kTimeout); }

// The agent, reachable only through a client's link.
class Ccu : public testing::ScriptedV3Agent {
 public:
  Ccu(const ClientSettings& s, Script script)
      : ScriptedV3Agent(s, kEngine, kBoots, kTime, std::move(script), Serving::InProcess) {}
};

struct Outcome {
  Result<SnmpResponse> response;
  Clock::duration took;  // on the link's clock
};

Outcome GetSysName(const ClientSettings& s, Ccu& ccu) {
  testing::ScriptedLink* link = nullptr;
  auto client = testing::ClientOver(s, ccu.Answering(), &link);
  EXPECT_TRUE(client->Connect());
  const auto start = link->Now();
  auto response = client->Get({".1.3.6.1.2.1.1.5.0"});
  return {std::move(response), link->Now() - start};
}

const std::vector<RawBinding> kSysName = {{".1.3.6.1.2.1.1.5.0", 0x04, "ccu-1"}};

struct ForgedCase {
  const char* what;
  std::string_view counter;
  const char* name;
};
const ForgedCase kForged[] = {
    {"notInTimeWindows claiming other boots and time", testing::kUsmNotInTimeWindows, "usmStatsNotInTimeWindows"},
    {"wrongDigests", testing::kUsmWrongDigests, "usmStatsWrongDigests"},
    {"unknownEngineIDs", testing::kUsmUnknownEngineIds, "usmStatsUnknownEngineIDs"},
};

TEST(UsmReports, ForgedReportDoesNotBeatTheGenuineAnswer) {
  for (std::uint8_t level : {std::uint8_t{kFlagAuth | kFlagPriv}, std::uint8_t{kFlagAuth}}) {
    for (const ForgedCase& c : kForged) {
      const ClientSettings s = Settings(level);
      Ccu ccu(s, [&](V3Agent& v3, const V3Request& req, int) {
        return std::vector<std::string>{v3.Report(req, c.counter, false, kBoots + 7, 99999),
                                        v3.Response(req, kSysName)};
      });
      Outcome got = GetSysName(s, ccu);
      ASSERT_TRUE(got.response) << c.what << ": " << got.response.error().Text();
      EXPECT_EQ(got.response->Variables.at(0).Value, VarBindValue(Bytes{"ccu-1"})) << c.what;
      EXPECT_EQ(got.took, Clock::duration::zero()) << c.what << ": the genuine answer ends the wait";
      EXPECT_EQ(ccu.Requests(), 1) << c.what << ": no resend on a forged report";
    }
  }
}

// Without an authenticated answer the report counts once the deadline has passed: the one resend
// for notInTimeWindows, the error naming the counter otherwise (unknownEngineIDs included: no
// discovery and no resend on its word).
TEST(UsmReports, UnansweredReportCountsAfterTheDeadline) {
  const ClientSettings s = Settings(kFlagAuth | kFlagPriv);
  for (const ForgedCase& c : kForged) {
    Ccu ccu(s, [&](V3Agent& v3, const V3Request& req, int) {
      return std::vector<std::string>{v3.Report(req, c.counter, false, kBoots, kTime)};
    });
    Outcome got = GetSysName(s, ccu);
    ASSERT_FALSE(got.response) << c.what;
    EXPECT_NE(got.response.error().Text().find(c.name), std::string::npos) << got.response.error().Text();
    EXPECT_EQ(got.response.error().Text().find("test-"), std::string::npos) << "no pass phrase in errors";
    const int sent = c.counter == testing::kUsmNotInTimeWindows ? 2 : 1;
    EXPECT_EQ(ccu.Requests(), sent) << c.what;
    EXPECT_EQ(got.took, sent * kTimeout) << c.what;
  }
}

// A forged unknownEngineID report racing an agent that stays silent: once the attempts are over it
// is the request's failure and nothing more. The next request goes to the engine ID, boots and time
// the client held, without a discovery.
TEST(UsmReports, ForgedUnknownEngineIdChangesNothingTheClientHolds) {
  const ClientSettings s = Settings(kFlagAuth | kFlagPriv);
  std::mutex mu;
  std::vector<V3Request> seen;
  Ccu ccu(s, [&](V3Agent& v3, const V3Request& req, int n) {
    std::lock_guard lock(mu);
    seen.push_back(req);
    if (n == 1) return std::vector<std::string>{v3.Report(req, testing::kUsmUnknownEngineIds, false, kBoots + 7, 99)};
    return std::vector<std::string>{v3.Response(req, kSysName)};
  });
  auto client = testing::ClientOver(s, ccu.Answering());
  ASSERT_TRUE(client->Connect());
  auto forged = client->Get({".1.3.6.1.2.1.1.5.0"});
  ASSERT_FALSE(forged);
  EXPECT_TRUE(errors::Is(forged.error(), ErrAuthentication)) << forged.error().Text();
  EXPECT_NE(forged.error().Text().find("usmStatsUnknownEngineIDs"), std::string::npos) << forged.error().Text();
  auto genuine = client->Get({".1.3.6.1.2.1.1.5.0"});
  ASSERT_TRUE(genuine) << genuine.error().Text();
  EXPECT_EQ(ccu.Discoveries(), 1);
  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].engineId, kEngine);
  EXPECT_EQ(seen[1].boots, kBoots);
  EXPECT_GE(seen[1].time, kTime);
  EXPECT_LE(seen[1].time, seen[0].time + 60) << "the engine time runs on from the discovered one";
}

TEST(UsmReports, AuthenticatedReportActsAtOnce) {
  const ClientSettings s = Settings(kFlagAuth | kFlagPriv);
  // The agent rebooted: its authenticated notInTimeWindows report carries the new boots and time,
  // and the resend made with them is answered.
  Ccu ccu(s, [&](V3Agent& v3, const V3Request& req, int n) {
    if (n == 1) return std::vector<std::string>{v3.Report(req, testing::kUsmNotInTimeWindows, true, kBoots, kTime + 5)};
    return std::vector<std::string>{v3.Response(req, kSysName)};
  });
  Outcome got = GetSysName(s, ccu);
  ASSERT_TRUE(got.response) << got.response.error().Text();
  EXPECT_EQ(ccu.Requests(), 2);
  EXPECT_EQ(got.took, Clock::duration::zero());
}

// Without authentication nothing better than the report can come, so it acts at once.
TEST(UsmReports, ReportToAnUnauthenticatedRequestActsAtOnce) {
  const ClientSettings s = Settings(0);
  Ccu ccu(s, [&](V3Agent& v3, const V3Request& req, int) {
    return std::vector<std::string>{v3.Report(req, testing::kUsmWrongDigests, false, kBoots, kTime)};
  });
  Outcome got = GetSysName(s, ccu);
  ASSERT_FALSE(got.response);
  EXPECT_NE(got.response.error().Text().find("usmStatsWrongDigests"), std::string::npos);
  EXPECT_EQ(got.took, Clock::duration::zero());
}

}  // namespace
}  // namespace rw::snmp::reports
