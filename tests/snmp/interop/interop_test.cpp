// Our client against real agents: Debian's snmpd and a pysnmp agent, values checked against
// net-snmp's own snmpget and snmpwalk.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "netsnmp_reference.hpp"
#include "peers.hpp"
#include "snmp/transport.hpp"
#include "snmp/usm_session.hpp"

namespace rw::snmp::interop {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kAuthPriv = kFlagAuth | kFlagPriv;
const std::vector<std::string> kSystemScalars = {".1.3.6.1.2.1.1.1.0", ".1.3.6.1.2.1.1.2.0", ".1.3.6.1.2.1.1.3.0",
                                                 ".1.3.6.1.2.1.1.4.0", ".1.3.6.1.2.1.1.5.0", ".1.3.6.1.2.1.1.6.0",
                                                 ".1.3.6.1.2.1.1.7.0", ".1.3.6.1.2.1.1.99.0"};
const char* const kNetSnmpFlags = "-On -Ox -m '' -t 2 -r 0";

std::string Join(const std::vector<std::string>& oids) {
  std::string out;
  for (const auto& o : oids) out += " " + o;
  return out;
}

std::vector<VarBind> WalkAll(SnmpClient& c, std::string_view root) {
  std::vector<VarBind> out;
  Status st = c.Walk(root, [&](const VarBind& vb) -> Status {
    out.push_back(vb);
    return {};
  });
  EXPECT_TRUE(st) << st.error().Text();
  return out;
}

std::unique_ptr<SnmpClient> Connected(const ClientSettings& s) {
  auto c = NewClient(s);
  auto st = c->Connect();
  EXPECT_TRUE(st) << st.error().Text();
  return c;
}

TEST(SnmpdV2c, SystemGroupGetMatchesSnmpget) {
  const auto port = SharedPeers().snmpdPort;
  const auto ref = ParseNetSnmp(
      Capture(fmt::format("snmpget -v2c -c kertum {} 127.0.0.1:{}{}", kNetSnmpFlags, port, Join(kSystemScalars))));
  auto c = Connected(V2cSettings(port));
  auto resp = c->Get({"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.2.0", ".1.3.6.1.2.1.1.3.0", ".1.3.6.1.2.1.1.4.0",
                      ".1.3.6.1.2.1.1.5.0", ".1.3.6.1.2.1.1.6.0", ".1.3.6.1.2.1.1.7.0", ".1.3.6.1.2.1.1.99.0"});
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->ErrorStatus, 0);
  ExpectSameValues(ref, Reduce(resp->Variables));
  EXPECT_EQ(Reduce(resp->Variables[4]).value, "7261696c77617264656e2d696e7465726f70");  // railwarden-interop
}

TEST(SnmpdV2c, WalksMatchSnmpwalk) {
  const auto port = SharedPeers().snmpdPort;
  auto c = Connected(V2cSettings(port));
  for (const char* root : {".1.3.6.1.2.1.1", ".1.3.6.1.2.1.2.2", ".1.3.6.1.2.1.1.5.0"}) {
    const auto ref =
        ParseNetSnmp(Capture(fmt::format("snmpwalk -v2c -c kertum {} 127.0.0.1:{} {}", kNetSnmpFlags, port, root)));
    ExpectSameValues(ref, Reduce(WalkAll(*c, root)));
  }
}

// Every authentication protocol with every privacy protocol, and each authentication protocol
// without privacy; the users whose hash is shorter than the AES key prove the key extensions.
TEST(SnmpdV3, EveryAuthAndPrivCombination) {
  const auto port = SharedPeers().snmpdPort;
  for (const AuthCase& a : kAuthCases) {
    {
      auto c = Connected(V3Settings(port, fmt::format("{}_nopriv", a.pysnmp), kFlagAuth, a.code, PrivProtocol::NoPriv));
      auto resp = c->Get({"1.3.6.1.2.1.1.5.0"});
      ASSERT_TRUE(resp) << a.tool << ": " << resp.error().Text();
      EXPECT_EQ(Reduce(resp->Variables.at(0)).type, "OctetString");
    }
    for (const PrivCase& p : kPrivCases) {
      auto c = Connected(V3Settings(port, fmt::format("{}_{}", a.pysnmp, p.pysnmp), kAuthPriv, a.code, p.code));
      auto resp = c->Get({"1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1.6.0"});
      ASSERT_TRUE(resp) << a.tool << "/" << p.tool << ": " << resp.error().Text();
      ASSERT_EQ(resp->Variables.size(), 2u);
      EXPECT_EQ(std::get<Bytes>(resp->Variables[1].Value).data, "rack 7") << a.tool << "/" << p.tool;
    }
  }
  auto c = Connected(V3Settings(port, "noauth", kFlagReportable, AuthProtocol::NoAuth, PrivProtocol::NoPriv));
  auto resp = c->Get({"1.3.6.1.2.1.1.6.0"});
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(std::get<Bytes>(resp->Variables.at(0).Value).data, "rack 7");
}

TEST(SnmpdV3, AuthPrivWalkMatchesSnmpwalk) {
  const auto port = SharedPeers().snmpdPort;
  const auto ref = ParseNetSnmp(Capture(fmt::format(
      "snmpwalk -v3 -u sha256_aes -l authPriv -a SHA-256 -A {} -x AES -X {} {} 127.0.0.1:{} .1.3.6.1.2.1.2.2",
      kAuthPass, kPrivPass, kNetSnmpFlags, port)));
  auto c = Connected(V3Settings(port, "sha256_aes", kAuthPriv, AuthProtocol::SHA256, PrivProtocol::AES));
  ExpectSameValues(ref, Reduce(WalkAll(*c, ".1.3.6.1.2.1.2.2")));
}

TEST(SnmpdV3, RefusalsNameTheReport) {
  const auto port = SharedPeers().snmpdPort;
  struct Case {
    const char* what;
    ClientSettings settings;
    const char* report;
  };
  ClientSettings wrongAuth = V3Settings(port, "sha_aes", kAuthPriv, AuthProtocol::SHA, PrivProtocol::AES);
  wrongAuth.authPassphrase = Secret("not-the-auth-phrase");
  const Case cases[] = {
      {"wrong authentication pass phrase", wrongAuth, "usmStatsWrongDigests"},
      {"unknown user", V3Settings(port, "nobody", kAuthPriv, AuthProtocol::SHA, PrivProtocol::AES),
       "usmStatsUnknownUserNames"},
      {"level the user lacks", V3Settings(port, "sha_nopriv", kAuthPriv, AuthProtocol::SHA, PrivProtocol::AES),
       "usmStatsUnsupportedSecLevels"},
      {"wrong authentication protocol", V3Settings(port, "sha_aes", kAuthPriv, AuthProtocol::MD5, PrivProtocol::AES),
       "usmStatsWrongDigests"},
  };
  // These reports cannot be authenticated, and a forged one must not beat a genuine answer: each
  // counts only once the time-out has passed without an authenticated answer. A client kept from
  // running past its deadline reads nothing more, so the time-out is long enough that no load
  // keeps it that long between the report's arrival and the deadline.
  constexpr auto kTimeout = 2s;
  for (const Case& c : cases) {
    ClientSettings s = c.settings;
    s.Timeout = kTimeout;
    auto client = Connected(s);
    const auto start = std::chrono::steady_clock::now();
    auto resp = client->Get({"1.3.6.1.2.1.1.5.0"});
    EXPECT_GE(std::chrono::steady_clock::now() - start, kTimeout) << c.what;
    ASSERT_FALSE(resp) << c.what;
    EXPECT_NE(resp.error().Text().find(c.report), std::string::npos) << c.what << ": " << resp.error().Text();
    EXPECT_EQ(resp.error().Text().find(kAuthPass), std::string::npos);
    EXPECT_EQ(resp.error().Text().find("phrase-"), std::string::npos);
  }
}

TEST(SnmpdV3, WrongPrivacyPassPhraseTimesOut) {
  const auto port = SharedPeers().snmpdPort;
  ClientSettings s = V3Settings(port, "md5_des", kAuthPriv, AuthProtocol::MD5, PrivProtocol::DES);
  s.privPassphrase = Secret("not-the-priv-phrase");
  s.Timeout = 500ms;
  auto c = Connected(s);
  auto resp = c->Get({"1.3.6.1.2.1.1.5.0"});
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().Text(), "request timeout (after 0 retries)");
}

TEST(SnmpdV3, AgentDownTimesOutAfterTheTimeout) {
  Peers& peers = SharedPeers();
  for (std::uint8_t version : {kVersion2c, kVersion3}) {
    ClientSettings s = version == kVersion2c
                           ? V2cSettings(peers.snmpdPort)
                           : V3Settings(peers.snmpdPort, "sha_aes", kAuthPriv, AuthProtocol::SHA, PrivProtocol::AES);
    s.Timeout = 400ms;
    auto c = Connected(s);
    peers.snmpd.Pause();  // the agent's socket stays, nothing answers
    const auto start = std::chrono::steady_clock::now();
    auto resp = c->Get({"1.3.6.1.2.1.1.5.0"});
    const auto took = std::chrono::steady_clock::now() - start;
    peers.snmpd.Resume();
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().Text(), "request timeout (after 0 retries)");
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 3s) << "its own time-out, with room for a busy machine";
  }
}

// A stale engine time draws an authenticated notInTimeWindow report: the request is sent once more
// and succeeds. A wrong engine ID (a device replaced by another engine) draws an unknownEngineID
// report that snmpd cannot sign, so it proves nothing: each such request fails with it and
// changes nothing, until three in a row without a believable answer lead to discovery and the next
// request reaches the engine.
TEST(SnmpdV3, StaleEngineStateIsRepaired) {
  const auto port = SharedPeers().snmpdPort;
  auto v2 = Connected(V2cSettings(port));
  auto engine = v2->Get({"1.3.6.1.6.3.10.2.1.1.0"});  // snmpEngineID
  ASSERT_TRUE(engine) << engine.error().Text();
  const std::string engineId = std::get<Bytes>(engine->Variables.at(0).Value).data;

  ClientSettings s = V3Settings(port, "sha256_aes", kAuthPriv, AuthProtocol::SHA256, PrivProtocol::AES);
  s.Timeout = 300ms;  // what an unsigned report waits for
  const std::string stale("\x80\x00\x00\x00\x01stale", 10);
  for (const std::string& adopted : {engineId, stale}) {
    SCOPED_TRACE(adopted == engineId ? "stale time" : "wrong engine ID");
    UdpTransport transport;
    ASSERT_TRUE(transport.Open("127.0.0.1", port));
    std::int32_t msgId = 1000;
    UsmSession session(s, [&] { return msgId++; });
    ASSERT_TRUE(session.Prepare());
    ASSERT_TRUE(session.AdoptEngine(adopted, 0, 0));
    const int refused = adopted == engineId ? 0 : UsmSession::kRediscoverAfterSilentRequests;
    for (int i = 0; i < refused; ++i) {
      auto resp = session.Exchange(transport, kPduGetRequest, 1 + i, {"1.3.6.1.2.1.1.6.0"});
      ASSERT_FALSE(resp);
      EXPECT_NE(resp.error().Text().find("usmStatsUnknownEngineIDs"), std::string::npos) << resp.error().Text();
      EXPECT_EQ(session.EngineId(), stale);
    }
    auto resp = session.Exchange(transport, kPduGetRequest, 10, {"1.3.6.1.2.1.1.6.0"});
    ASSERT_TRUE(resp) << resp.error().Text();
    EXPECT_EQ(std::get<Bytes>(resp->Variables.at(0).Value).data, "rack 7");
    EXPECT_EQ(session.EngineId(), engineId);
    // The request and its resend; or the refused requests, the discovery probe and the request.
    EXPECT_EQ(msgId, adopted == engineId ? 1002 : 1000 + refused + 2);
  }
}

TEST(PysnmpV2c, EveryValueTypeMatchesSnmpget) {
  const auto port = SharedPeers().pysnmpPort;
  const auto ref = ParseNetSnmp(
      Capture(fmt::format("snmpwalk -v2c -c kertum {} 127.0.0.1:{} .1.3.6.1.4.1.99999", kNetSnmpFlags, port)));
  auto c = Connected(V2cSettings(port));
  const auto ours = WalkAll(*c, "1.3.6.1.4.1.99999");
  ExpectSameValues(ref, Reduce(ours));
  ASSERT_EQ(ours.size(), 12u);
  EXPECT_EQ(ours[9].Type, 0x78);
  EXPECT_EQ(ours[9].Value, VarBindValue(1.5f));
  EXPECT_EQ(ours[10].Type, 0x79);
  EXPECT_EQ(ours[10].Value, VarBindValue(3.5));
  EXPECT_EQ(ours[7].Value, VarBindValue(std::uint64_t{18446744073709551615u}));
}

// GetBulk walks of real agents deliver what their GetNext walks deliver: a table, a subtree that
// ends at the end of the MIB view (snmpd's vacm, pysnmp's test objects), a scalar root, an empty
// subtree, over SNMPv2c and SNMPv3. Counters and clocks may move on between the two walks.
TEST(BulkWalk, SameBindingsAsTheGetNextWalk) {
  const Peers& peers = SharedPeers();
  struct Case {
    const char* peer;
    ClientSettings settings;
    std::vector<const char*> roots;
  };
  const std::vector<Case> cases = {
      {"snmpd v2c",
       V2cSettings(peers.snmpdPort),
       {".1.3.6.1.2.1.2.2", ".1.3.6.1.6.3.16", ".1.3.6.1.2.1.1.5.0", ".1.3.6.1.2.1.1.99"}},
      {"snmpd v3",
       V3Settings(peers.snmpdPort, "sha256_aes", kAuthPriv, AuthProtocol::SHA256, PrivProtocol::AES),
       {".1.3.6.1.2.1.2.2", ".1.3.6.1.6.3.16", ".1.3.6.1.2.1.1.5.0", ".1.3.6.1.2.1.1.99"}},
      {"pysnmp v2c",
       V2cSettings(peers.pysnmpPort),
       {".1.3.6.1.2.1.1", ".1.3.6.1.4.1.99999", ".1.3.6.1.4.1.99999.1.1.0", ".1.3.6.1.2.1.1.99"}},
  };
  for (const Case& tc : cases) {
    auto getNext = Connected(tc.settings);
    for (std::int32_t repetitions : {1, 5, 25}) {
      ClientSettings s = tc.settings;
      s.maxRepetitions = repetitions;
      auto bulk = Connected(s);
      for (const char* root : tc.roots) {
        SCOPED_TRACE(fmt::format("{} {}, repetitions {}", tc.peer, root, repetitions));
        const auto want = Reduce(WalkAll(*getNext, root));
        const auto got = Reduce(WalkAll(*bulk, root));
        if (want.empty()) {
          EXPECT_TRUE(got.empty());
        } else {
          ExpectSameValues(want, got);
        }
      }
    }
  }
}

// pysnmp as the second peer: each authentication protocol, and each privacy protocol with the
// authentication hashes that make the Blumenthal and Reeder extensions differ.
TEST(PysnmpV3, AuthAndPrivProtocols) {
  const auto port = SharedPeers().pysnmpPort;
  auto get = [&](const std::string& user, std::uint8_t flags, AuthProtocol a, PrivProtocol p) {
    auto c = Connected(V3Settings(port, user, flags, a, p));
    auto resp = c->Get({"1.3.6.1.4.1.99999.1.1.0"});
    ASSERT_TRUE(resp) << user << ": " << resp.error().Text();
    EXPECT_EQ(resp->Variables.at(0).Value, VarBindValue(std::int64_t{-5})) << user;
  };
  get("noauth", 0, AuthProtocol::NoAuth, PrivProtocol::NoPriv);
  for (const AuthCase& a : kAuthCases) {
    get(fmt::format("{}_nopriv", a.pysnmp), kFlagAuth, a.code, PrivProtocol::NoPriv);
    get(fmt::format("{}_aes", a.pysnmp), kAuthPriv, a.code, PrivProtocol::AES);
  }
  for (const PrivCase& p : kPrivCases) {
    for (const char* auth : {"md5", "sha", "sha224"}) {
      const AuthCase& a = *std::find_if(kAuthCases.begin(), kAuthCases.end(),
                                        [&](const AuthCase& x) { return std::string_view(x.pysnmp) == auth; });
      get(fmt::format("{}_{}", a.pysnmp, p.pysnmp), kAuthPriv, a.code, p.code);
    }
  }
}

}  // namespace
}  // namespace rw::snmp::interop

namespace rw::snmp::interop {
namespace {

struct ToolRun {
  int status = -1;
  std::string output;  // standard output and standard error
};

ToolRun RunTool(const std::string& env, const std::string& args) {
  const char* tool = std::getenv("RW_SNMP_TOOL");
  ToolRun run;
  if (tool == nullptr) return run;
  FILE* p = ::popen(fmt::format("{} {} {} 2>&1", env, tool, args).c_str(), "r");
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) run.output.append(buf, n);
  const int status = ::pclose(p);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(Tool, PrintsWhatTheServiceReadsAndExitsByOutcome) {
  const auto port = SharedPeers().snmpdPort;
  ToolRun v2 = RunTool("", fmt::format("get 127.0.0.1:{} 1.3.6.1.2.1.1.5.0 .1.3.6.1.2.1.1.99.0", port));
  EXPECT_EQ(v2.status, 0) << v2.output;
  EXPECT_EQ(v2.output, ".1.3.6.1.2.1.1.5.0\tOctetString\trailwarden-interop\n.1.3.6.1.2.1.1.99.0\tNoSuchObject\t\n");

  const std::string passes =
      fmt::format("RAILWARDEN_SNMP_AUTH_PASS={} RAILWARDEN_SNMP_PRIV_PASS={}", kAuthPass, kPrivPass);
  ToolRun v3 = RunTool(passes, fmt::format("-v 3 -u md5_aes256c -l authPriv -a MD5 -x AES256C -t 2s walk "
                                           "127.0.0.1:{} .1.3.6.1.2.1.1.6",
                                           port));
  EXPECT_EQ(v3.status, 0) << v3.output;
  EXPECT_EQ(v3.output, ".1.3.6.1.2.1.1.6.0\tOctetString\track 7\n");
  ToolRun sha512 = RunTool(passes, fmt::format("-v 3 -u sha512_aes256 -l authPriv -a SHA512 -x AES256 -t 2s get "
                                               "127.0.0.1:{} .1.3.6.1.2.1.1.6.0",
                                               port));
  EXPECT_EQ(sha512.status, 0) << sha512.output;
  EXPECT_EQ(sha512.output, ".1.3.6.1.2.1.1.6.0\tOctetString\track 7\n");

  ToolRun refused =
      RunTool("RAILWARDEN_SNMP_AUTH_PASS=wrong-secret-phrase RAILWARDEN_SNMP_PRIV_PASS=x",
              fmt::format("-v 3 -u sha_aes -l authPriv -a SHA -x AES -t 1s get 127.0.0.1:{} 1.3.6.1.2.1.1.5.0", port));
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("usmStatsWrongDigests"), std::string::npos) << refused.output;
  EXPECT_EQ(refused.output.find("wrong-secret-phrase"), std::string::npos);

  // The names are the service configuration's, case and all.
  for (const char* option : {"-x Blowfish", "-a sha", "-l AuthPriv"}) {
    EXPECT_EQ(RunTool("", fmt::format("{} get 127.0.0.1 1.3.6", option)).status, 2) << option;
  }
  EXPECT_EQ(RunTool("", "fetch 127.0.0.1 1.3.6").status, 2);
  EXPECT_EQ(RunTool("", "get 127.0.0.1:70000 1.3.6").status, 2);
  for (const char* option : {"-b -1", "-b 5x", "-r -1", "-r 11", "-r 2x"}) {
    EXPECT_EQ(RunTool("", fmt::format("{} walk 127.0.0.1", option)).status, 2) << option;
  }
}

// -r as net-snmp's: a device that never answers is asked that many more times, and the error says so.
TEST(Tool, RetriesAskASilentDeviceAgain) {
  std::uint16_t port = 0;
  const int silent = rw::testing::BindLoopback(SOCK_DGRAM, port);  // open, never answering
  ToolRun run = RunTool("", fmt::format("-r 2 -t 100ms get 127.0.0.1:{} 1.3.6.1.2.1.1.5.0", port));
  char datagram[2048];
  int requests = 0;
  while (::recv(silent, datagram, sizeof datagram, MSG_DONTWAIT) > 0) ++requests;
  ::close(silent);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "request timeout (after 2 retries)\n");
  EXPECT_EQ(requests, 3);
}

TEST(Tool, GetBulkWalkPrintsWhatTheGetNextWalkPrints) {
  const auto port = SharedPeers().snmpdPort;
  const std::string walk = fmt::format("walk 127.0.0.1:{} .1.3.6.1.2.1.2.2.1.2", port);  // ifDescr: stays put
  ToolRun getNext = RunTool("", walk);
  ToolRun bulk = RunTool("", "-b 3 " + walk);
  EXPECT_EQ(bulk.status, 0) << bulk.output;
  EXPECT_NE(getNext.output, "");
  EXPECT_EQ(bulk.output, getNext.output);
}

}  // namespace
}  // namespace rw::snmp::interop
