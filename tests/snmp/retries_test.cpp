// Retries: a request without an answer within the time-out is sent again, up to the settings'
// retries; an answer to any attempt of the request counts, an answer to an earlier request never
// does. Our client against scripted agents over a ScriptedLink: the agents decide by what arrives,
// and an attempt they leave unanswered runs out on the link's clock, never on the machine's, so a
// busy machine can neither make an answer late nor save an attempt from its time-out.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "snmp/scripted_link.hpp"
#include "snmp/transport.hpp"
#include "support/scripted_agent.hpp"
#include "support/v3_agent.hpp"

namespace rw::snmp::retries {
namespace {

using namespace std::chrono_literals;
using testing::RawBinding;
using testing::ScriptedAgent;
using testing::ScriptedLink;
using testing::ScriptedV3Agent;
using testing::V2cResponse;
using testing::V3Agent;
using testing::V3Request;

constexpr auto kTimeout = 100ms;
constexpr std::uint8_t kAuthPriv = kFlagAuth | kFlagPriv;
const std::string kEngine("\x80\x00\x1f\x88\x80retry", 10);

ClientSettings V2c(std::int32_t retries) {
  ClientSettings s;
  s.target = "127.0.0.1";
  s.Timeout = kTimeout;
  s.retries = retries;
  s.Community = "kertum";
  return s;
}

ClientSettings V3(std::int32_t retries) {
  ClientSettings s = testing::MonitorSettings(kAuthPriv, kTimeout, AuthProtocol::SHA512);
  s.retries = retries;
  return s;
}

// A connected client over a link to `script`; the link (owned by the client) tells what was sent
// and how much time the attempts took.
struct Linked {
  Linked(ClientSettings s, ScriptedLink::Script script)
      : client(testing::ClientOver(std::move(s), std::move(script), &link)) {
    EXPECT_TRUE(client->Connect());
  }
  ScriptedLink* link = nullptr;
  std::unique_ptr<SnmpClient> client;
};

// Each object holds a value of its own, so an answer that landed under another request's name
// would show.
RawBinding Object(const std::string& oid) { return {oid, 0x04, "value of " + oid}; }
std::vector<RawBinding> Objects(const std::vector<std::string>& oids) {
  std::vector<RawBinding> out;
  for (const std::string& oid : oids) out.push_back(Object(oid));
  return out;
}

void ExpectTimeout(const Error& error, std::int32_t retries) {
  EXPECT_EQ(error.Text(), fmt::format("request timeout (after {} retries)", retries));
  EXPECT_TRUE(errors::Is(error, ErrRequestTimeout));
}

TEST(Retries, V2cUnansweredAttemptsAreSentAgain) {
  struct Case {
    std::int32_t retries;
    int answered;  // the arrival the agent answers (from 1); 0: none
    int arrivals;  // what the agent sees of the request
  };
  for (const Case& tc : {Case{0, 1, 1}, Case{0, 0, 1}, Case{2, 3, 3}, Case{2, 0, 3}, Case{3, 2, 2}}) {
    SCOPED_TRACE(fmt::format("retries {}, answered {}", tc.retries, tc.answered));
    std::vector<std::int64_t> ids;
    Linked c(V2c(tc.retries), ScriptedAgent::ReadingV2c([&](const ScriptedAgent::Request& r) {
               ids.push_back(r.requestId);
               if (static_cast<int>(ids.size()) != tc.answered) return std::vector<std::string>{};
               return std::vector<std::string>{V2cResponse(r.requestId, 0, Objects(r.oids))};
             }));
    const auto start = c.link->Now();
    auto resp = c.client->Get({".1.3.6.1.2.1.1.5.0"});
    if (tc.answered == 0) {
      ASSERT_FALSE(resp);
      ExpectTimeout(resp.error(), tc.retries);
    } else {
      ASSERT_TRUE(resp) << resp.error().Text();
      EXPECT_EQ(resp->Variables.at(0).Value, VarBindValue(Bytes{"value of .1.3.6.1.2.1.1.5.0"}));
    }
    EXPECT_EQ(static_cast<int>(ids.size()), tc.arrivals);
    for (std::int64_t id : ids) EXPECT_EQ(id, ids.front()) << "every attempt is the same request";
    const int unanswered = tc.arrivals - (tc.answered == 0 ? 0 : 1);
    EXPECT_EQ(c.link->Now() - start, unanswered * kTimeout) << "each unanswered attempt waits out its time-out";
  }
}

// An agent one datagram behind: it answers each datagram only when the next one arrives. So every
// request's first attempt goes unanswered, its answer comes during the second attempt (counts), and
// every request's first attempt is met by the answer to the request before (never counts).
template <typename Answer>
struct OneBehind {
  std::optional<Answer> held;
};

const std::vector<std::vector<std::string>> kAlternating = {{".1.3.6.1.2.1.1.5.0"},
                                                            {".1.3.6.1.2.1.1.6.0"},
                                                            {".1.3.6.1.2.1.1.5.0", ".1.3.6.1.2.1.1.1.0"},
                                                            {".1.3.6.1.2.1.1.6.0"}};

void ExpectEachGetItsOwnAnswer(SnmpClient& c) {
  for (const auto& oids : kAlternating) {
    auto resp = c.Get(oids);
    ASSERT_TRUE(resp) << resp.error().Text();
    ASSERT_EQ(resp->Variables.size(), oids.size());
    for (std::size_t i = 0; i < oids.size(); ++i) {
      EXPECT_EQ(resp->Variables[i].Name, oids[i]);
      EXPECT_EQ(resp->Variables[i].Value, VarBindValue(Bytes{"value of " + oids[i]}));
    }
  }
}

TEST(Retries, V2cLateAnswerCountsAndAnEarlierRequestsNever) {
  OneBehind<ScriptedAgent::Request> behind;
  const ScriptedLink::Script agent = ScriptedAgent::ReadingV2c([&](const ScriptedAgent::Request& r) {
    std::vector<std::string> out;
    if (behind.held) out.push_back(V2cResponse(behind.held->requestId, 0, Objects(behind.held->oids)));
    behind.held = r;
    return out;
  });
  Linked c(V2c(1), agent);
  ExpectEachGetItsOwnAnswer(*c.client);
  EXPECT_EQ(c.link->Sent(), 8);  // two attempts each

  // Without retries the late answers come to nothing: today's one attempt.
  Linked once(V2c(0), agent);
  auto resp = once.client->Get({".1.3.6.1.2.1.1.5.0"});
  ASSERT_FALSE(resp);
  ExpectTimeout(resp.error(), 0);
}

TEST(Retries, V3LateAnswerCountsAndAnEarlierRequestsNever) {
  OneBehind<V3Request> behind;
  std::vector<V3Request> seen;
  ScriptedV3Agent agent(
      V3(1), kEngine, 2, 100,
      [&](V3Agent& v3, const V3Request& req, int) {
        seen.push_back(req);
        std::vector<std::string> out;
        if (behind.held) out.push_back(v3.Response(*behind.held, Objects(behind.held->oids)));
        behind.held = req;
        return out;
      },
      ScriptedV3Agent::Serving::InProcess);
  Linked c(V3(1), agent.Answering());
  ExpectEachGetItsOwnAnswer(*c.client);
  ASSERT_EQ(seen.size(), 8u);
  // RFC 3414: each attempt is a message of its own; the request inside stays the same.
  for (std::size_t i = 0; i < seen.size(); i += 2) {
    EXPECT_NE(seen[i].msgId, seen[i + 1].msgId);
    EXPECT_EQ(seen[i].requestId, seen[i + 1].requestId);
    EXPECT_EQ(seen[i].oids, seen[i + 1].oids);
    if (i > 0) {
      EXPECT_NE(seen[i].requestId, seen[i - 1].requestId);
    }
  }
  EXPECT_EQ(agent.Discoveries(), 1);
}

TEST(Retries, V3DiscoveryIsTriedAsOften) {
  for (int ignored : {0, 1, 2, 3}) {
    SCOPED_TRACE(fmt::format("{} probes unanswered", ignored));
    ScriptedV3Agent agent(
        V3(2), kEngine, 2, 100,
        [](V3Agent& v3, const V3Request& req, int) {
          return std::vector<std::string>{v3.Response(req, Objects(req.oids))};
        },
        ScriptedV3Agent::Serving::InProcess);
    agent.IgnoreDiscoveries(ignored);
    Linked c(V3(2), agent.Answering());
    const auto start = c.link->Now();
    auto resp = c.client->Get({".1.3.6.1.2.1.1.5.0"});
    EXPECT_EQ(agent.Discoveries(), std::min(ignored + 1, 3));
    EXPECT_EQ(c.link->Now() - start, std::min(ignored, 3) * kTimeout);
    if (ignored < 3) {
      ASSERT_TRUE(resp) << resp.error().Text();
      EXPECT_EQ(agent.Requests(), 1);
    } else {
      ASSERT_FALSE(resp);
      ExpectTimeout(resp.error(), 2);
      EXPECT_EQ(agent.Requests(), 0);
    }
  }
}

// A forged report held back while the genuine answer is lost: the next attempt's genuine answer
// still wins. A genuine refusal (every attempt draws the same unauthenticated report) counts once
// the last attempt has run out.
TEST(Retries, V3UnauthenticatedReportCountsOnlyAfterTheLastAttempt) {
  ScriptedV3Agent lossy(
      V3(2), kEngine, 2, 100,
      [](V3Agent& v3, const V3Request& req, int n) {
        std::vector<std::string> out{v3.Report(req, testing::kUsmNotInTimeWindows, false, 9, 99999)};
        if (n == 2) out.push_back(v3.Response(req, Objects(req.oids)));
        return out;
      },
      ScriptedV3Agent::Serving::InProcess);
  Linked c(V3(2), lossy.Answering());
  auto resp = c.client->Get({".1.3.6.1.2.1.1.5.0"});
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(lossy.Requests(), 2);

  ScriptedV3Agent refusing(
      V3(2), kEngine, 2, 100,
      [](V3Agent& v3, const V3Request& req, int) {
        return std::vector<std::string>{v3.Report(req, testing::kUsmWrongDigests, false, 2, 100)};
      },
      ScriptedV3Agent::Serving::InProcess);
  Linked r(V3(2), refusing.Answering());
  const auto start = r.link->Now();
  resp = r.client->Get({".1.3.6.1.2.1.1.5.0"});
  ASSERT_FALSE(resp);
  EXPECT_NE(resp.error().Text().find("usmStatsWrongDigests"), std::string::npos) << resp.error().Text();
  EXPECT_EQ(refusing.Requests(), 3);
  EXPECT_EQ(r.link->Now() - start, 3 * kTimeout) << "believed only once every attempt has run out";
}

TEST(Retries, OutOfRangeIsRefusedAtConnect) {
  for (std::int32_t retries : {-1, kMaxRetries + 1}) {
    auto c = NewClient(V2c(retries));
    auto st = c->Connect();
    ASSERT_FALSE(st) << retries;
    EXPECT_EQ(st.error().Text(), fmt::format("SNMP retries {} out of range (0 to {})", retries, kMaxRetries));
  }
}

}  // namespace
}  // namespace rw::snmp::retries
