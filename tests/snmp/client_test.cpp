// The client's request and walk rules against a scripted responder on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>

#include "snmp/scripted_link.hpp"
#include "snmp/snmp_client.hpp"
#include "snmp/transport.hpp"
#include "support/hosts.hpp"
#include "support/ports.hpp"
#include "support/scripted_agent.hpp"

namespace rw::snmp {
namespace {

using namespace std::chrono_literals;
using testing::RawBinding;
using testing::ScriptedAgent;
using testing::V2cResponse;

// BER tag of an INTEGER.
constexpr std::uint8_t kInt = 0x02;
// This tag and the next are SNMPv2 exceptions: they stand in place of a value, with empty content,
// in a response whose error status is still 0.
constexpr std::uint8_t kNoSuchObject = 0x80;
constexpr std::uint8_t kEndOfMib = 0x82;

// Far above any honest answer of a scripted agent, however busy the machine: a request that waits
// for it fails the test. Silences are tested with time-outs of their own, or over a ScriptedLink.
constexpr auto kAnswered = 20s;

// Version, retries and repetitions stay at the defaults of ClientSettings. The tests rely on that:
// the time-out texts expect 0 retries, and a walk with these settings uses GetNext.
ClientSettings V2c(std::uint16_t port, std::chrono::nanoseconds timeout = kAnswered) {
  ClientSettings s;
  s.target = "127.0.0.1";
  s.Port = port;
  s.Timeout = timeout;
  s.Community = "kertum";
  return s;
}

// A tiny MIB served in OID order: GetNext gives the next entry, Get the exact one.
struct Mib {
  // Must be in ascending OID order, because the first entry greater than the requested OID is
  // taken as the next one. Values go out as a single byte, so they must lie between 0 and 127 to
  // be read back unchanged.
  std::vector<std::pair<std::string, std::int64_t>> objects;

  // Chooses by PDU type: 0xa5 is GetBulk, 0xa0 is Get, and whatever else arrives is answered as
  // GetNext. Only the first OID of a request is looked at.
  std::vector<std::string> Answer(const ScriptedAgent::Request& req) const {
    const std::string& oid = req.oids.at(0);
    if (req.pduType == 0xa5) return {V2cResponse(req.requestId, 0, Bulk(oid, req.maxRepetitions))};
    if (req.pduType == 0xa0) {
      for (const auto& [name, value] : objects) {
        if (name == oid)
          return {V2cResponse(req.requestId, 0, {{name, kInt, std::string(1, static_cast<char>(value))}})};
      }
      return {V2cResponse(req.requestId, 0, {{oid, kNoSuchObject, ""}})};
    }
    // The requested OID need not exist: a subtree root such as .1.3.6.1.2.1.2.2 leads to the first
    // object below it.
    for (const auto& [name, value] : objects) {
      if (Less(oid, name))
        return {V2cResponse(req.requestId, 0, {{name, kInt, std::string(1, static_cast<char>(value))}})};
    }
    return {V2cResponse(req.requestId, 0, {{oid, kEndOfMib, ""}})};
  }
  // The next `n` objects after `oid`, past any subtree, as an agent answers a GetBulk; the end of
  // the MIB fills the remaining repetitions with EndOfMibView.
  std::vector<RawBinding> Bulk(const std::string& oid, std::int64_t n) const {
    // With kMib, three repetitions after .1.3.6.1.2.1.2.2.1.2.2 give the two objects that remain
    // and one EndOfMibView.
    std::vector<RawBinding> out;
    for (const auto& [name, value] : objects) {
      if (static_cast<std::int64_t>(out.size()) == n) break;
      if (Less(oid, name)) out.push_back({name, kInt, std::string(1, static_cast<char>(value))});
    }
    while (static_cast<std::int64_t>(out.size()) < n) out.push_back({oid, kEndOfMib, ""});
    return out;
  }
  // Splits the text at its dots into numbers. Dots are skipped wherever they stand, so a leading
  // one makes no difference; an arc that does not start with a number makes std::stoul throw.
  static std::vector<unsigned> Arcs(const std::string& s) {
    std::vector<unsigned> out;
    std::size_t i = 0;
    while (i < s.size()) {
      if (s[i] == '.') {
        ++i;
        continue;
      }
      std::size_t j = s.find('.', i);
      if (j == std::string::npos) j = s.size();
      out.push_back(static_cast<unsigned>(std::stoul(s.substr(i, j - i))));
      i = j;
    }
    return out;
  }
  // Compares arc by arc as numbers, since as text ".1.10" would sort before ".1.9". A prefix is
  // less than its extensions, which puts a subtree root ahead of its objects.
  static bool Less(const std::string& a, const std::string& b) { return Arcs(a) < Arcs(b); }
};

// Collects the names a walk delivers, including those that came before a failure. Without `status`
// a failed walk fails the test; a caller that expects a failure passes `status` and checks it.
std::vector<std::string> WalkNames(SnmpClient& c, std::string_view root, Status* status = nullptr) {
  std::vector<std::string> names;
  Status st = c.Walk(root, [&](const VarBind& vb) -> Status {
    names.push_back(vb.Name);
    return {};
  });
  if (status != nullptr) *status = st;
  EXPECT_TRUE(status != nullptr || st.has_value()) << st.error().Text();
  return names;
}

// The counts expected below rest on this table: seven objects under .1.3.6.1.2.1, four of them in
// the subtree .2.2, and one object outside under .1.3.6.1.4 that is also the last.
const Mib kMib{{{".1.3.6.1.2.1.1.1.0", 1},
                {".1.3.6.1.2.1.1.3.0", 3},
                {".1.3.6.1.2.1.2.2.1.1.1", 11},
                {".1.3.6.1.2.1.2.2.1.1.2", 12},
                {".1.3.6.1.2.1.2.2.1.2.1", 21},
                {".1.3.6.1.2.1.2.2.1.2.2", 22},
                {".1.3.6.1.2.1.31.1.1.1.1.1", 31},
                {".1.3.6.1.4.1.9.1.0", 91}}};

TEST(ClientWalk, WalksTheSubtreeAndStopsAtItsEnd) {
  ScriptedAgent agent([](const auto& r) { return kMib.Answer(r); });
  auto c = NewClient(V2c(agent.Port()));
  ASSERT_TRUE(c->Connect());
  EXPECT_EQ(WalkNames(*c, "1.3.6.1.2.1.2.2"),
            (std::vector<std::string>{".1.3.6.1.2.1.2.2.1.1.1", ".1.3.6.1.2.1.2.2.1.1.2", ".1.3.6.1.2.1.2.2.1.2.1",
                                      ".1.3.6.1.2.1.2.2.1.2.2"}));
  EXPECT_EQ(agent.Requests(), 5);  // one per object and the one that leaves the subtree
}

TEST(ClientWalk, EmptyRootMeansMib2AndEndOfMibViewEnds) {
  ScriptedAgent agent([](const auto& r) { return kMib.Answer(r); });
  auto c = NewClient(V2c(agent.Port()));
  ASSERT_TRUE(c->Connect());
  // The object under .1.3.6.1.4 is the eighth answer; it lies outside the default root and ends
  // the walk without being delivered.
  EXPECT_EQ(WalkNames(*c, "").size(), 7u);
  EXPECT_EQ(WalkNames(*c, ".").size(), 7u);
  EXPECT_EQ(WalkNames(*c, ".1.3.6.1.4").size(), 1u);  // ends on EndOfMibView
}

// GetNext on an object's own OID leads past it, here to .1.3.6.1.2.1.2.2.1.1.1, outside the root.
// As nothing was delivered by then, the walk asks for the root itself with a Get, which makes two
// requests; without that step a scalar root would yield nothing.
TEST(ClientWalk, ScalarRootIsFetchedWithOneGet) {
  ScriptedAgent agent([](const auto& r) { return kMib.Answer(r); });
  auto c = NewClient(V2c(agent.Port()));
  ASSERT_TRUE(c->Connect());
  std::vector<VarBind> got;
  ASSERT_TRUE(c->Walk("1.3.6.1.2.1.1.3.0", [&](const VarBind& vb) -> Status {
    got.push_back(vb);
    return {};
  }));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Name, ".1.3.6.1.2.1.1.3.0");
  EXPECT_EQ(got[0].Value, VarBindValue(std::int64_t{3}));
  EXPECT_EQ(agent.Requests(), 2);
}

// The GetNext lands in .31, outside the root, and the Get that follows finds no object. That
// exception is neither delivered nor treated as an error: the walk succeeds with no names.
TEST(ClientWalk, EmptySubtreeEndsOnNoSuchObject) {
  ScriptedAgent agent([](const auto& r) { return kMib.Answer(r); });
  auto c = NewClient(V2c(agent.Port()));
  ASSERT_TRUE(c->Connect());
  EXPECT_TRUE(WalkNames(*c, ".1.3.6.1.2.1.25").empty());
  EXPECT_EQ(agent.Requests(), 2);  // the GetNext and the get of the root
}

TEST(ClientWalk, RepeatedOidFailsTheWalk) {
  ScriptedAgent agent([](const ScriptedAgent::Request& r) {
    // Moves on from the root once, then repeats whatever OID it is asked for, so the second answer
    // makes no progress.
    const std::string name = r.oids[0] == ".1.3.6.1.2.1.2" ? ".1.3.6.1.2.1.2.1.0" : r.oids[0];
    return std::vector<std::string>{V2cResponse(r.requestId, 0, {{name, kInt, "\x01"}})};
  });
  auto c = NewClient(V2c(agent.Port()));
  ASSERT_TRUE(c->Connect());
  Status st;
  EXPECT_EQ(WalkNames(*c, ".1.3.6.1.2.1.2", &st).size(), 1u);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "OID not increasing: .1.3.6.1.2.1.2.1.0");
}

// The agent swings between .5 and .3, both inside the root, so leaving the subtree would never end
// this walk. The check that each OID is greater than the last one stops it at the second answer.
TEST(ClientWalk, OidGoingBackwardsFailsInsteadOfLooping) {
  ScriptedAgent agent([](const ScriptedAgent::Request& r) {
    const std::string name = r.oids[0] == ".1.3.6.1.2.1.2.5" ? ".1.3.6.1.2.1.2.3" : ".1.3.6.1.2.1.2.5";
    return std::vector<std::string>{V2cResponse(r.requestId, 0, {{name, kInt, "\x01"}})};
  });
  auto c = NewClient(V2c(agent.Port()));
  ASSERT_TRUE(c->Connect());
  Status st;
  WalkNames(*c, ".1.3.6.1.2.1.2", &st);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "OID not increasing: .1.3.6.1.2.1.2.3");
}

// The failing answer carries a well-formed next object as well, which must not be delivered. The
// walk still reports success, with the two names that came before.
TEST(ClientWalk, ErrorStatusMidWalkEndsItQuietly) {
  ScriptedAgent agent([](const ScriptedAgent::Request& r) {
    if (r.oids[0] == ".1.3.6.1.2.1.2.2.1.1.2") {
      return std::vector<std::string>{V2cResponse(r.requestId, 5, {{".1.3.6.1.2.1.2.2.1.2.1", kInt, "\x01"}})};
    }
    return kMib.Answer(r);
  });
  auto c = NewClient(V2c(agent.Port()));
  ASSERT_TRUE(c->Connect());
  EXPECT_EQ(WalkNames(*c, ".1.3.6.1.2.1.2.2").size(), 2u);
}

// Over a ScriptedLink: the silence times out on the link's clock, the answers around it never do.
TEST(ClientWalk, CallbackErrorAndTimeoutEndTheWalkWithThatError) {
  int calls = 0;
  auto c = testing::ClientOver(V2c(0, 200ms), ScriptedAgent::ReadingV2c([&](const ScriptedAgent::Request& r) {
                                 // Only the third request meets silence. Later ones are answered
                                 // again, which the second walk below needs.
                                 if (++calls == 3) return std::vector<std::string>{};  // silent mid-walk
                                 return kMib.Answer(r);
                               }));
  ASSERT_TRUE(c->Connect());
  Status st;
  WalkNames(*c, ".1.3.6.1.2.1.2.2", &st);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "request timeout (after 0 retries)");
  EXPECT_TRUE(errors::Is(st.error(), ErrRequestTimeout));

  // The same client works on after a time-out, and an error returned by the callback comes out of
  // Walk unchanged.
  st = c->Walk(".1.3.6.1.2.1.2.2", [](const VarBind&) -> Status { return Fail(Error("stop here")); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "stop here");
}

// Setting the repetitions makes Walk send GetBulk requests, each asking for that many objects at
// once.
ClientSettings Bulk(std::uint16_t port, std::int32_t repetitions) {
  ClientSettings s = V2c(port);
  s.maxRepetitions = repetitions;
  return s;
}

// Whatever the repetitions, a GetBulk walk delivers what the GetNext walk delivers: the subtree up
// to its end (the agent's answers run past it), the end of the MIB view, a scalar root, an empty
// subtree, a root at the last object of a table.
TEST(ClientBulkWalk, DeliversWhatTheGetNextWalkDelivers) {
  ScriptedAgent agent([](const auto& r) { return kMib.Answer(r); });
  auto getNext = NewClient(V2c(agent.Port()));
  ASSERT_TRUE(getNext->Connect());
  // The subtree .2.2 has four objects: with 2 its end falls on the end of an answer, with 3 inside
  // one. 25 is more than the whole MIB holds, so those answers end in EndOfMibView.
  for (std::int32_t repetitions : {1, 2, 3, 25}) {
    auto bulk = NewClient(Bulk(agent.Port(), repetitions));
    ASSERT_TRUE(bulk->Connect());
    for (const char* root :
         {"1.3.6.1.2.1.2.2", "", ".1.3.6.1.4", "1.3.6.1.2.1.1.3.0", ".1.3.6.1.2.1.25", ".1.3.6.1.2.1.2.2.1.2.2"}) {
      EXPECT_EQ(WalkNames(*bulk, root), WalkNames(*getNext, root)) << root << ", repetitions " << repetitions;
    }
  }
}

TEST(ClientBulkWalk, OneGetBulkPerRepetitionsWorthOfBindings) {
  // The agent's handler and the test body both use `asked`, so both take this lock.
  std::mutex mu;
  std::vector<std::pair<std::uint8_t, std::int64_t>> asked;
  ScriptedAgent agent([&](const ScriptedAgent::Request& r) {
    std::lock_guard lock(mu);
    asked.emplace_back(r.pduType, r.maxRepetitions);
    return kMib.Answer(r);
  });
  auto c = NewClient(Bulk(agent.Port(), 3));
  ASSERT_TRUE(c->Connect());
  // The first answer holds three of the four objects. The second brings the last one and then an
  // object outside the subtree, which ends the walk, so no third request is sent.
  EXPECT_EQ(WalkNames(*c, "1.3.6.1.2.1.2.2").size(), 4u);
  std::lock_guard lock(mu);
  EXPECT_EQ(asked, (std::vector<std::pair<std::uint8_t, std::int64_t>>{{0xa5, 3}, {0xa5, 3}}));
}

// tooBig: the agent could not fit the repetitions into one answer. The walk asks again with half
// as many and keeps that for the rest of the walk; at one repetition tooBig ends the walk as it
// ends a GetNext walk.
TEST(ClientBulkWalk, TooBigHalvesTheRepetitionsForThatWalk) {
  struct Case {
    // With 0 the agent refuses every GetBulk, even one for a single object.
    std::int32_t repetitions;
    std::int64_t largestAnswered;  // above this the agent answers tooBig
    std::vector<std::int64_t> asked;
    std::size_t delivered;
  };
  // Halving rounds down, so 5 goes to 2 and then 1. From there each object takes one request, and
  // a fifth one finds the end of the subtree. In the last case tooBig at one repetition ends the
  // walk without an error, with nothing delivered and no Get of the root.
  for (const Case& tc : {Case{8, 2, {8, 4, 2, 2, 2}, 4}, Case{5, 1, {5, 2, 1, 1, 1, 1, 1}, 4}, Case{2, 0, {2, 1}, 0}}) {
    std::mutex mu;
    std::vector<std::int64_t> asked;
    ScriptedAgent agent([&](const ScriptedAgent::Request& r) {
      std::lock_guard lock(mu);
      asked.push_back(r.maxRepetitions);
      // Error status 1 is tooBig; such an answer carries no bindings.
      if (r.maxRepetitions > tc.largestAnswered) return std::vector<std::string>{V2cResponse(r.requestId, 1, {})};
      return kMib.Answer(r);
    });
    auto c = NewClient(Bulk(agent.Port(), tc.repetitions));
    ASSERT_TRUE(c->Connect());
    EXPECT_EQ(WalkNames(*c, "1.3.6.1.2.1.2.2").size(), tc.delivered) << tc.repetitions;
    std::lock_guard lock(mu);
    EXPECT_EQ(asked, tc.asked) << tc.repetitions;
  }
}

// A GetBulk answer is checked binding by binding, as the GetNext walk checks answer by answer:
// what came before the fault is delivered, the fault fails the walk.
TEST(ClientBulkWalk, OidNotIncreasingInsideOneAnswer) {
  struct Case {
    const char* second;
    const char* error;
  };
  // The second binding repeats the first OID in one case and goes back in the other, where .1.0
  // sorts before .1.1.1. Both stay inside the root, so order is the only thing wrong with them.
  for (const Case& tc : {Case{".1.3.6.1.2.1.2.2.1.1.1", "OID not increasing: .1.3.6.1.2.1.2.2.1.1.1"},
                         Case{".1.3.6.1.2.1.2.2.1.0", "OID not increasing: .1.3.6.1.2.1.2.2.1.0"}}) {
    ScriptedAgent agent([&](const ScriptedAgent::Request& r) {
      return std::vector<std::string>{
          V2cResponse(r.requestId, 0, {{".1.3.6.1.2.1.2.2.1.1.1", kInt, "\x01"}, {tc.second, kInt, "\x02"}})};
    });
    auto c = NewClient(Bulk(agent.Port(), 2));
    ASSERT_TRUE(c->Connect());
    Status st;
    // The first binding is delivered before the second is checked, hence one name despite the
    // failure.
    EXPECT_EQ(WalkNames(*c, "1.3.6.1.2.1.2.2", &st).size(), 1u);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), tc.error);
  }
}

// The first answer delivers two objects, and the next request goes on from the second of them,
// .1.1.2, where the agent reports an error. As in the GetNext walk, the binding sent along with it
// is dropped and the walk succeeds.
TEST(ClientBulkWalk, ErrorStatusMidWalkEndsItQuietly) {
  ScriptedAgent agent([](const ScriptedAgent::Request& r) {
    if (r.oids[0] == ".1.3.6.1.2.1.2.2.1.1.2") {
      return std::vector<std::string>{V2cResponse(r.requestId, 5, {{".1.3.6.1.2.1.2.2.1.2.1", kInt, "\x01"}})};
    }
    return kMib.Answer(r);
  });
  auto c = NewClient(Bulk(agent.Port(), 2));
  ASSERT_TRUE(c->Connect());
  EXPECT_EQ(WalkNames(*c, ".1.3.6.1.2.1.2.2").size(), 2u);
}

// An error status from the agent is not a failure of Get: the caller receives the response and has
// to look at ErrorStatus itself. Names come back with a leading dot, whether or not they were
// asked for with one.
TEST(ClientGet, ReturnsTheResponseWhateverItsErrorStatus) {
  ScriptedAgent agent([](const ScriptedAgent::Request& r) {
    std::vector<RawBinding> vbs;
    for (const auto& oid : r.oids) vbs.push_back({oid, 0x05, ""});
    return std::vector<std::string>{V2cResponse(r.requestId, 2, vbs)};
  });
  auto c = NewClient(V2c(agent.Port()));
  ASSERT_TRUE(c->Connect());
  auto resp = c->Get({"1.3.6.1.2.1.1.1.0", ".1.3.6.1.2.1.1.2.0"});
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->ErrorStatus, 2);
  ASSERT_EQ(resp->Variables.size(), 2u);
  EXPECT_EQ(resp->Variables[0].Name, ".1.3.6.1.2.1.1.1.0");
  EXPECT_EQ(resp->Variables[1].Name, ".1.3.6.1.2.1.1.2.0");
  // 51 names are more than one request may carry, so Get fails instead of cutting the list short.
  std::vector<std::string> tooMany(51, "1.3.6.1.2.1.1.1.0");
  EXPECT_FALSE(c->Get(tooMany));
}

// One request draws four datagrams, and their values tell which was taken. The first three must be
// passed over without ending the wait: 3 shows that the client went on to its own answer, where 1
// or 2 would mean that a wrong id or a wrong PDU type had been accepted.
TEST(ClientGet, OnlyTheRequestIdOrZeroCounts) {
  ScriptedAgent agent([](const ScriptedAgent::Request& r) {
    return std::vector<std::string>{
        "not BER at all", V2cResponse(r.requestId + 1, 0, {{r.oids[0], kInt, "\x01"}}),  // another request's answer
        V2cResponse(r.requestId, 0, {{r.oids[0], kInt, "\x02"}}, 0xa0),                  // not a response PDU
        V2cResponse(r.requestId, 0, {{r.oids[0], kInt, "\x03"}}),                        // ours
    };
  });
  auto c = NewClient(V2c(agent.Port()));
  ASSERT_TRUE(c->Connect());
  auto resp = c->Get({"1.3.6.1.2.1.1.1.0"});
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->Variables.at(0).Value, VarBindValue(std::int64_t{3}));

  // A response with request id 0 is accepted too, although it does not repeat the id that was
  // sent.
  ScriptedAgent zero([](const ScriptedAgent::Request& r) {
    return std::vector<std::string>{V2cResponse(0, 0, {{r.oids[0], kInt, "\x04"}})};
  });
  auto c0 = NewClient(V2c(zero.Port()));
  ASSERT_TRUE(c0->Connect());
  auto resp0 = c0->Get({"1.3.6.1.2.1.1.1.0"});
  ASSERT_TRUE(resp0);
  EXPECT_EQ(resp0->Variables.at(0).Value, VarBindValue(std::int64_t{4}));
}

TEST(ClientGet, TimeoutsAndSocketErrors) {
  ScriptedAgent silent([](const ScriptedAgent::Request&) { return std::vector<std::string>{}; });
  // A time-out of zero does not mean waiting for ever: the request fails as timed out.
  auto zero = NewClient(V2c(silent.Port(), 0s));
  ASSERT_TRUE(zero->Connect());
  auto r0 = zero->Get({"1.3.6.1.2.1.1.1.0"});
  ASSERT_FALSE(r0);
  EXPECT_EQ(r0.error().Text(), "request timeout (after 0 retries)");

  auto slow = NewClient(V2c(silent.Port(), 300ms));
  ASSERT_TRUE(slow->Connect());
  const auto t1 = std::chrono::steady_clock::now();
  auto r1 = slow->Get({"1.3.6.1.2.1.1.1.0"});
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error().Text(), "request timeout (after 0 retries)");
  // The clock is read before the request, so the client must have waited its full time-out and not
  // given up early.
  EXPECT_GE(std::chrono::steady_clock::now() - t1, 300ms);

  // A port nobody listens on: the kernel's refusal is the error, not a time-out.
  const rw::testing::ReservedPort closed(SOCK_DGRAM);
  // On a connected UDP socket the kernel reports an unreachable port as ECONNREFUSED, so this
  // request ends long before its 20 seconds are over.
  auto refused = NewClient(V2c(closed.Port()));
  ASSERT_TRUE(refused->Connect());
  auto r2 = refused->Get({"1.3.6.1.2.1.1.1.0"});
  ASSERT_FALSE(r2);
  EXPECT_NE(r2.error().Text().find("Connection refused"), std::string::npos) << r2.error().Text();
}

TEST(ClientConnect, HostNamesResolveOnceToIpv4First) {
  ScriptedAgent agent([](const auto& r) { return kMib.Answer(r); });
  ClientSettings s = V2c(agent.Port());
  s.target = "localhost";
  auto c = NewClient(s);
  ASSERT_TRUE(c->Connect());
  auto resp = c->Get({"1.3.6.1.2.1.1.1.0"});
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->Variables.at(0).Value, VarBindValue(std::int64_t{1}));
}

TEST(ClientConnect, ResolutionFailureIsWrapped) {
  ClientSettings s = V2c(161);
  s.target = rw::testing::kUnresolvableHost;
  auto c = NewClient(s);
  auto st = c->Connect();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("error establishing connection to host: ")) << st.error().Text();
  // A request on a client that failed to connect must return an error, not crash or wait.
  EXPECT_FALSE(c->Get({"1.3.6.1.2.1.1.1.0"}));
}

// The rules behind the table: a user name is needed at every level, each flag needs both a
// protocol and a pass phrase, and privacy needs authentication. Connect checks them by itself, so
// no agent is started and the valid rows succeed without an answer from one.
TEST(ClientConnect, UsmParametersAreChecked) {
  struct Case {
    const char* what;
    std::uint8_t flags;
    const char* user;
    AuthProtocol auth;
    const char* authPass;
    PrivProtocol priv;
    const char* privPass;
    bool ok;
  };
  const Case cases[] = {
      {"no user", 0, "", AuthProtocol::NoAuth, "", PrivProtocol::NoPriv, "", false},
      {"noAuthNoPriv", 0, "u", AuthProtocol::NoAuth, "", PrivProtocol::NoPriv, "", true},
      {"reportable only", kFlagReportable, "u", AuthProtocol::NoAuth, "", PrivProtocol::NoPriv, "", true},
      {"auth level without protocol", kFlagAuth, "u", AuthProtocol::NoAuth, "", PrivProtocol::NoPriv, "", false},
      {"auth protocol without pass phrase", kFlagAuth, "u", AuthProtocol::SHA, "", PrivProtocol::NoPriv, "", false},
      {"authNoPriv", kFlagAuth, "u", AuthProtocol::SHA, "secret-auth", PrivProtocol::NoPriv, "", true},
      {"priv level without protocol", kFlagAuth | kFlagPriv, "u", AuthProtocol::SHA, "secret-auth",
       PrivProtocol::NoPriv, "", false},
      {"priv protocol without pass phrase", kFlagAuth | kFlagPriv, "u", AuthProtocol::SHA, "secret-auth",
       PrivProtocol::AES, "", false},
      {"privacy without authentication", kFlagPriv, "u", AuthProtocol::SHA, "secret-auth", PrivProtocol::AES,
       "secret-priv", false},
      {"authPriv", kFlagAuth | kFlagPriv, "u", AuthProtocol::SHA, "secret-auth", PrivProtocol::DES, "secret-priv",
       true},
      {"unknown protocol code", kFlagAuth, "u", static_cast<AuthProtocol>(9), "secret-auth", PrivProtocol::NoPriv, "",
       false},
  };
  for (const Case& c : cases) {
    ClientSettings s = V2c(161);
    s.Version = kVersion3;
    s.msgFlags = c.flags;
    s.userName = c.user;
    s.auth = c.auth;
    s.authPassphrase = Secret(c.authPass);
    s.priv = c.priv;
    s.privPassphrase = Secret(c.privPass);
    auto st = NewClient(s)->Connect();
    EXPECT_EQ(st.has_value(), c.ok) << c.what;
    if (!st) {
      // Every pass phrase in the table that is not empty contains "secret", so this one search
      // shows that no error text gives a pass phrase away.
      EXPECT_EQ(st.error().Text().find("secret"), std::string::npos) << c.what;
    }
  }
}

}  // namespace
}  // namespace rw::snmp
