// Retries: a request without an answer within the time-out is sent again, up to the settings'
// retries; an answer to any attempt of the request counts, an answer to an earlier request never
// does. Our client against scripted agents on 127.0.0.1. The agents decide by what arrives, never
// by the clock: an attempt they leave unanswered forces the resend however fast either side runs.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>

#include "snmp/scripted_agent.hpp"
#include "snmp/snmp_client.hpp"
#include "snmp/transport.hpp"
#include "snmp/v3_agent.hpp"

namespace rw::snmp {
namespace {

using namespace std::chrono_literals;
using testing::RawBinding;
using testing::ScriptedAgent;
using testing::ScriptedV3Agent;
using testing::V2cResponse;
using testing::V3Agent;
using testing::V3Request;

constexpr auto kTimeout = 100ms;
constexpr std::uint8_t kAuthPriv = kFlagAuth | kFlagPriv;
const std::string kEngine("\x80\x00\x1f\x88\x80retry", 10);

ClientSettings V2c(std::uint16_t port, std::int32_t retries) {
  ClientSettings s;
  s.Target = "127.0.0.1";
  s.Port = port;
  s.Timeout = kTimeout;
  s.Retries = retries;
  s.Community = "kertum";
  return s;
}

ClientSettings V3(std::int32_t retries) {
  ClientSettings s = testing::MonitorSettings(kAuthPriv, kTimeout, AuthProtocol::SHA512);
  s.Retries = retries;
  return s;
}

std::unique_ptr<SnmpClient> Connected(ClientSettings s, std::uint16_t port) {
  s.Port = port;
  auto c = NewClient(std::move(s));
  EXPECT_TRUE(c->Connect());
  return c;
}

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
    std::mutex mu;
    std::vector<std::int64_t> ids;
    ScriptedAgent agent([&](const ScriptedAgent::Request& r) {
      std::lock_guard lock(mu);
      ids.push_back(r.requestId);
      if (static_cast<int>(ids.size()) != tc.answered) return std::vector<std::string>{};
      return std::vector<std::string>{V2cResponse(r.requestId, 0, Objects(r.oids))};
    });
    auto c = Connected(V2c(0, tc.retries), agent.Port());
    auto resp = c->Get({".1.3.6.1.2.1.1.5.0"});
    if (tc.answered == 0) {
      ASSERT_FALSE(resp);
      ExpectTimeout(resp.error(), tc.retries);
    } else {
      ASSERT_TRUE(resp) << resp.error().Text();
      EXPECT_EQ(resp->Variables.at(0).Value, VarBindValue(Bytes{"value of .1.3.6.1.2.1.1.5.0"}));
    }
    std::lock_guard lock(mu);
    EXPECT_EQ(static_cast<int>(ids.size()), tc.arrivals);
    for (std::int64_t id : ids) EXPECT_EQ(id, ids.front()) << "every attempt is the same request";
  }
}

// An agent one datagram behind: it answers each datagram only when the next one arrives. So every
// request's first attempt goes unanswered, its answer comes during the second attempt (counts), and
// every request's first attempt is met by the answer to the request before (never counts).
template <typename Answer>
struct OneBehind {
  std::mutex mu;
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
  ScriptedAgent agent([&](const ScriptedAgent::Request& r) {
    std::lock_guard lock(behind.mu);
    std::vector<std::string> out;
    if (behind.held) out.push_back(V2cResponse(behind.held->requestId, 0, Objects(behind.held->oids)));
    behind.held = r;
    return out;
  });
  auto c = Connected(V2c(0, 1), agent.Port());
  ExpectEachGetItsOwnAnswer(*c);
  EXPECT_EQ(agent.Requests(), 8);  // two attempts each

  // Without retries the late answers come to nothing: today's one attempt.
  auto once = Connected(V2c(0, 0), agent.Port());
  auto resp = once->Get({".1.3.6.1.2.1.1.5.0"});
  ASSERT_FALSE(resp);
  ExpectTimeout(resp.error(), 0);
}

TEST(Retries, V3LateAnswerCountsAndAnEarlierRequestsNever) {
  OneBehind<V3Request> behind;
  std::vector<V3Request> seen;
  ScriptedV3Agent agent(V3(1), kEngine, 2, 100, [&](V3Agent& v3, const V3Request& req, int) {
    std::lock_guard lock(behind.mu);
    seen.push_back(req);
    std::vector<std::string> out;
    if (behind.held) out.push_back(v3.Response(*behind.held, Objects(behind.held->oids)));
    behind.held = req;
    return out;
  });
  auto c = Connected(V3(1), agent.Port());
  ExpectEachGetItsOwnAnswer(*c);
  std::lock_guard lock(behind.mu);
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
    ScriptedV3Agent agent(V3(2), kEngine, 2, 100, [](V3Agent& v3, const V3Request& req, int) {
      return std::vector<std::string>{v3.Response(req, Objects(req.oids))};
    });
    agent.IgnoreDiscoveries(ignored);
    auto c = Connected(V3(2), agent.Port());
    auto resp = c->Get({".1.3.6.1.2.1.1.5.0"});
    EXPECT_EQ(agent.Discoveries(), std::min(ignored + 1, 3));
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
  ScriptedV3Agent lossy(V3(2), kEngine, 2, 100, [](V3Agent& v3, const V3Request& req, int n) {
    std::vector<std::string> out{v3.Report(req, testing::kUsmNotInTimeWindows, false, 9, 99999)};
    if (n == 2) out.push_back(v3.Response(req, Objects(req.oids)));
    return out;
  });
  auto c = Connected(V3(2), lossy.Port());
  auto resp = c->Get({".1.3.6.1.2.1.1.5.0"});
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(lossy.Requests(), 2);

  ScriptedV3Agent refusing(V3(2), kEngine, 2, 100, [](V3Agent& v3, const V3Request& req, int) {
    return std::vector<std::string>{v3.Report(req, testing::kUsmWrongDigests, false, 2, 100)};
  });
  auto r = Connected(V3(2), refusing.Port());
  resp = r->Get({".1.3.6.1.2.1.1.5.0"});
  ASSERT_FALSE(resp);
  EXPECT_NE(resp.error().Text().find("usmStatsWrongDigests"), std::string::npos) << resp.error().Text();
  EXPECT_EQ(refusing.Requests(), 3);
}

TEST(Retries, OutOfRangeIsRefusedAtConnect) {
  for (std::int32_t retries : {-1, kMaxRetries + 1}) {
    auto c = NewClient(V2c(161, retries));
    auto st = c->Connect();
    ASSERT_FALSE(st) << retries;
    EXPECT_EQ(st.error().Text(), fmt::format("SNMP retries {} out of range (0 to {})", retries, kMaxRetries));
  }
}

}  // namespace
}  // namespace rw::snmp
