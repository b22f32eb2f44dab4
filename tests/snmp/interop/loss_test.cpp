// Our client through a poor link: a relay of our own between it and snmpd loses datagrams each way,
// or sends answers twice and late. With retries at least 99 % of the poll cycles get every value
// (as the client saw them: a request that gave up spoils its cycle); without, few do; and whatever
// a cycle gets is right: an answer never lands under a request it does not belong to. The outcome does not hang on the
// clock: an answer that comes after its attempt's time-out still counts while the request has attempts left.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "lossy_relay.hpp"
#include "netsnmp_reference.hpp"
#include "peers.hpp"

namespace rw::snmp::interop {
namespace {

using namespace std::chrono_literals;

constexpr auto kTimeout = 100ms;
constexpr int kCycles = 200;
constexpr double kFreshWithRetries = 0.99;  // at 3 % lost each way, three retries
// Two requests of scalars, then the system group (sysORTable included) walked: about 40 requests
// a cycle when walked with GetNext.
const std::vector<std::vector<std::string>> kScalarRequests = {
    {".1.3.6.1.2.1.1.1.0", ".1.3.6.1.2.1.1.3.0", ".1.3.6.1.2.1.1.5.0"},
    {".1.3.6.1.2.1.1.2.0", ".1.3.6.1.2.1.1.4.0", ".1.3.6.1.2.1.1.6.0"},
};
constexpr std::string_view kWalked = ".1.3.6.1.2.1.1";

// What the agent holds, read without the relay: every cycle is checked against it.
struct Reference {
  std::vector<std::vector<Line>> scalars;  // per request
  std::vector<Line> walk;
};

// The same name and type, and the same value except for clocks and counters, which move on.
bool Agrees(const Line& want, const Line& got) {
  if (got.oid != want.oid || got.type != want.type) return false;
  return got.value == want.value || want.type == "TimeTicks" || want.type.starts_with("Counter");
}

// A cycle is fresh when every request of it was answered; otherwise lost when the link lost every
// attempt of the request that failed, or late when an answer to it got through after the last
// attempt had given up: a machine too busy to run agent, relay and client in time, which no
// setting of the client mends.
struct Tally {
  int cycles = 0;
  int fresh = 0;
  int lost = 0;
  int late = 0;
  int wrong = 0;  // bindings that do not agree with the reference, in any cycle
  std::string firstWrong;
  std::vector<std::vector<std::int64_t>> failed;  // per stale cycle, the requests that failed
  double Share() const { return cycles == 0 ? 0 : static_cast<double>(fresh) / cycles; }
};

void Check(const Line& want, const VarBind& got, Tally& tally) {
  const Line line = Reduce(got);
  if (Agrees(want, line)) return;
  if (tally.wrong++ == 0) tally.firstWrong = fmt::format("{} {} {} for {}", line.oid, line.type, line.value, want.oid);
}

// One poll cycle as a device poller runs it: its Gets, then the walk. What a cycle gets is checked
// also when a later request of it fails.
void Cycle(SnmpClient& c, const LossyRelay& relay, int attempts, const Reference& ref, Tally& tally) {
  ++tally.cycles;
  std::vector<std::int64_t> failedRequests;
  auto failed = [&] {
    const std::vector<std::int64_t> last = relay.LastRequests(attempts);
    failedRequests.insert(failedRequests.end(), last.begin(), last.end());
  };
  for (std::size_t r = 0; r < kScalarRequests.size(); ++r) {
    auto resp = c.Get(kScalarRequests[r]);
    if (!resp) {
      failed();
      continue;
    }
    if (resp->Variables.size() != ref.scalars[r].size()) {
      ++tally.wrong;
      continue;
    }
    for (std::size_t i = 0; i < resp->Variables.size(); ++i) Check(ref.scalars[r][i], resp->Variables[i], tally);
  }
  std::size_t n = 0;
  const Status walked = c.Walk(kWalked, [&](const VarBind& vb) -> Status {
    if (n < ref.walk.size()) {
      Check(ref.walk[n], vb, tally);
    } else {
      ++tally.wrong;
    }
    ++n;
    return {};
  });
  if (!walked) failed();
  if (walked && n != ref.walk.size()) ++tally.wrong;
  if (failedRequests.empty()) {
    ++tally.fresh;
  } else {
    tally.failed.push_back(std::move(failedRequests));
  }
}

// Once every answer has gone out: which stale cycles the link lost, which came too late.
void Classify(const LossyRelay& relay, Tally& tally) {
  relay.Drain();
  for (const auto& requests : tally.failed) {
    if (relay.Answered(requests)) {
      ++tally.late;
    } else {
      ++tally.lost;
    }
  }
}

Reference ReadReference(std::uint16_t port) {
  Reference ref;
  auto c = NewClient(V2cSettings(port));
  EXPECT_TRUE(c->Connect());
  for (const auto& oids : kScalarRequests) {
    auto resp = c->Get(oids);
    EXPECT_TRUE(resp) << resp.error().Text();
    ref.scalars.push_back(resp ? Reduce(resp->Variables) : std::vector<Line>{});
  }
  EXPECT_TRUE(c->Walk(kWalked, [&](const VarBind& vb) -> Status {
    ref.walk.push_back(Reduce(vb));
    return {};
  }));
  EXPECT_GT(ref.walk.size(), 20u);
  return ref;
}

struct Trial {
  std::string name;
  ClientSettings settings;
  LinkFaults faults;
  Tally tally;
  LossyRelay::Counts link;
};

// Every run through its own relay, all at once: they wait on time-outs, not on the processor.
void RunAll(std::vector<Trial>& runs, const Reference& ref, int cycles) {
  std::vector<std::thread> threads;
  for (Trial& run : runs) {
    threads.emplace_back([&run, &ref, cycles] {
      LossyRelay relay(SharedPeers().snmpdPort, run.faults);
      ClientSettings s = run.settings;
      s.Port = relay.Port();
      s.Timeout = kTimeout;
      auto c = NewClient(s);
      if (!c->Connect()) return;
      for (int i = 0; i < cycles; ++i) Cycle(*c, relay, s.retries + 1, ref, run.tally);
      Classify(relay, run.tally);
      run.link = relay.Seen();
    });
  }
  for (std::thread& t : threads) t.join();
  for (const Trial& run : runs) {
    std::printf(
        "%-40s %3d of %3d cycles fresh (%5.1f %%), %d lost, %d late, %d wrong; link: %d requests, %d answers, "
        "%d lost, %d late, %d doubled\n",
        run.name.c_str(), run.tally.fresh, run.tally.cycles, 100 * run.tally.Share(), run.tally.lost, run.tally.late,
        run.tally.wrong, run.link.requests, run.link.answers, run.link.lost, run.link.late, run.link.doubled);
  }
  std::fflush(stdout);
}

// The ways a poller walks: GetNext and GetBulk, over SNMPv2c and SNMPv3 (authPriv with SHA-512).
std::vector<std::pair<std::string, ClientSettings>> Walkers() {
  const std::uint16_t port = SharedPeers().snmpdPort;
  ClientSettings v3 = V3Settings(port, "sha512_aes", kFlagAuth | kFlagPriv, AuthProtocol::SHA512, PrivProtocol::AES);
  ClientSettings v2cBulk = V2cSettings(port);
  v2cBulk.maxRepetitions = 10;
  ClientSettings v3Bulk = v3;
  v3Bulk.maxRepetitions = 10;
  return {{"v2c GetNext", V2cSettings(port)}, {"v2c GetBulk", v2cBulk}, {"v3 GetNext", v3}, {"v3 GetBulk", v3Bulk}};
}

// Each way of walking with three retries and without, every one through a link of its own.
std::vector<Trial> Trials(std::string_view link, LinkFaults faults) {
  std::vector<Trial> runs;
  for (std::int32_t retries : {3, 0}) {
    for (auto& [name, settings] : Walkers()) {
      ClientSettings s = settings;
      s.retries = retries;
      runs.push_back({fmt::format("{}, {}, retries {}", link, name, retries), s, faults, {}, {}});
      ++faults.seed;
    }
  }
  return runs;
}

TEST(Loss, RetriesKeepNearlyEveryCycleFresh) {
  const Reference ref = ReadReference(SharedPeers().snmpdPort);
  std::vector<Trial> runs = Trials("3 % lost each way", {.lostRequests = 0.03, .lostAnswers = 0.03, .seed = 17});
  RunAll(runs, ref, kCycles);
  for (const Trial& run : runs) {
    SCOPED_TRACE(run.name);
    EXPECT_EQ(run.tally.cycles, kCycles);
    EXPECT_EQ(run.tally.wrong, 0) << run.tally.firstWrong;
    EXPECT_GT(run.link.lost, 0);
    // Without retries the same link leaves far fewer cycles fresh: the measure tells the two apart.
    if (run.settings.retries > 0) {
      EXPECT_GE(run.tally.Share(), kFreshWithRetries) << run.tally.lost << " lost, " << run.tally.late << " late";
    } else {
      EXPECT_LT(run.tally.Share(), kFreshWithRetries);
    }
  }
}

// Answers come twice, or late by up to three time-outs: a late one comes during a later attempt of
// its own request (and counts), or after its request was answered, during the requests that
// follow (and must not count there); nearly every second copy comes that way.
TEST(Loss, LateAndDoubledAnswersNeverLandUnderAnotherRequest) {
  const Reference ref = ReadReference(SharedPeers().snmpdPort);
  std::vector<Trial> runs =
      Trials("late and doubled", {.doubled = 0.5, .late = 0.1, .maxLateness = 3 * kTimeout, .seed = 41});
  RunAll(runs, ref, kCycles / 5);
  for (const Trial& run : runs) {
    SCOPED_TRACE(run.name);
    EXPECT_EQ(run.tally.wrong, 0) << run.tally.firstWrong;
    EXPECT_GT(run.link.late, 0);
    EXPECT_GT(run.link.doubled, 0);
    EXPECT_EQ(run.tally.lost, 0);  // the link loses nothing here
  }
}

}  // namespace
}  // namespace rw::snmp::interop
