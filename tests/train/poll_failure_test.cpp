// The reason a poll statistic counts for a failure: recognised by the sentinel the client marked it
// with, however it was wrapped on its way up, never by its text. The failures come from a real
// client against scripted agents on 127.0.0.1.
#include "train/detail/poll_failure.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "fetch/getter.hpp"
#include "fetch/values.hpp"
#include "fetch/walker.hpp"
#include "snmp/transport.hpp"
#include "snmp/usm_session.hpp"
#include "support/hosts.hpp"
#include "support/ports.hpp"
#include "support/scripted_agent.hpp"
#include "support/v3_agent.hpp"

namespace rw::train {
namespace {

using namespace std::chrono_literals;
using devicemetrics::PollFailure;
using snmp::testing::ScriptedAgent;

const std::string kEngine(
    "\x80\x00\x1f\x88\x80"
    "test",
    9);

TEST(ReasonOf, RecognisesTheSentinelsThroughEveryWrapping) {
  struct Case {
    Error error;
    PollFailure reason;
  };
  const Error resolution = Wrap(snmp::ErrNameResolution, "lookup sw1.train: Name or service not known");
  const Error connect = Wrap(resolution, "error establishing connection to host: " + resolution.Text());
  const Case cases[] = {
      {snmp::ErrRequestTimeout, PollFailure::Timeout},
      {WrapPrefix(snmp::ErrRequestTimeout, "walker: ifTable"), PollFailure::Timeout},
      {Wrap(snmp::ErrConnectionRefused, "read udp 10.0.0.5:161: Connection refused"), PollFailure::Refused},
      {Wrap(snmp::ErrAuthentication, "SNMPv3 report usmStatsWrongDigests"), PollFailure::Authentication},
      {Wrap(snmp::ErrMalformedAnswer, "OID not increasing: .1.3"), PollFailure::Decode},
      {WrapPrefix(fetch::ErrNoColumns, "walker: ifTable"), PollFailure::Decode},
      {WrapPrefix(fetch::ErrColumnCount, "walker: ifTable: 21 columns found, total_fields 22"), PollFailure::Decode},
      {Wrap(connect, "device 'switches' (sw1 - sw1.train) unable to connect: " + connect.Text()),
       PollFailure::NameResolution},
      {Join({Error("first"), Error(snmp::ErrRequestTimeout)}), PollFailure::Timeout},
      // The agent answered, with an error status: none of the five.
      {WrapPrefix(fetch::ErrSnmpErrorCode, "5"), PollFailure::Other},
      {Error("SNMPv3 user name is required"), PollFailure::Other},
      // Texts do not count, only identities.
      {Error("request timeout (after 0 retries)"), PollFailure::Other},
  };
  for (const Case& c : cases) EXPECT_EQ(ReasonOf(c.error), c.reason) << c.error.Text();
}

// Far above any honest answer of a scripted agent, however busy the machine; silences and refusals
// end the request long before.
constexpr auto kAnswered = 20s;

snmp::ClientSettings V2c(std::uint16_t port, std::chrono::nanoseconds timeout = kAnswered) {
  snmp::ClientSettings s;
  s.target = "127.0.0.1";
  s.Port = port;
  s.Timeout = timeout;
  s.Community = "kertum";
  return s;
}

Error GetFails(const snmp::ClientSettings& settings) {
  auto client = snmp::NewClient(settings);
  if (Status connect = client->Connect(); !connect) return connect.error();
  auto got = client->Get({".1.3.6.1.2.1.1.5.0"});
  EXPECT_FALSE(got);
  return got ? Error("answered") : got.error();
}

TEST(ReasonOf, FailuresOfARealClientKeepTheirTexts) {
  ScriptedAgent silent([](const ScriptedAgent::Request&) { return std::vector<std::string>{}; });
  EXPECT_EQ(ReasonOf(GetFails(V2c(silent.Port(), 100ms))), PollFailure::Timeout);

  // Nothing listens on the port: the kernel reports the host's refusal to the connected socket.
  const rw::testing::ReservedPort closed(SOCK_DGRAM);
  const Error refused = GetFails(V2c(closed.Port()));
  EXPECT_EQ(ReasonOf(refused), PollFailure::Refused);
  EXPECT_EQ(refused.Text(), "read udp 127.0.0.1:" + std::to_string(closed.Port()) + ": Connection refused");

  // The resolver refuses the name without asking anyone.
  snmp::ClientSettings unresolvable = V2c(161);
  unresolvable.target = rw::testing::kUnresolvableHost;
  const Error lookup = GetFails(unresolvable);
  EXPECT_EQ(ReasonOf(lookup), PollFailure::NameResolution);
  EXPECT_TRUE(lookup.Text().starts_with("error establishing connection to host: lookup " + unresolvable.target + ": "))
      << lookup.Text();

  // A walk that goes backwards.
  ScriptedAgent backwards([](const ScriptedAgent::Request& r) {
    const std::string name = r.oids[0] == ".1.3.6.1.2.1.2.5" ? ".1.3.6.1.2.1.2.3" : ".1.3.6.1.2.1.2.5";
    return std::vector<std::string>{snmp::testing::V2cResponse(r.requestId, 0, {{name, 0x02, "\x01"}})};
  });
  auto client = snmp::NewClient(V2c(backwards.Port()));
  ASSERT_TRUE(client->Connect());
  fetch::Walker walker(*client, "ifTable", fetch::WalkItem{".1.3.6.1.2.1.2", 1, 1, {{"d", 0, ""}}});
  auto walked = walker.FetchItems();
  ASSERT_FALSE(walked);
  EXPECT_EQ(ReasonOf(walked.error()), PollFailure::Decode);
  EXPECT_EQ(walked.error().Text(), "OID not increasing: .1.3.6.1.2.1.2.3");
}

// The agent's reports: the usmStats counters are the user-based security refusing us; the others
// are not about authentication.
TEST(ReasonOf, ReportsOfTheUserBasedSecurityAreAuthentication) {
  struct Case {
    std::string_view counter;
    PollFailure reason;
    std::string_view text;
  };
  const Case cases[] = {
      {".1.3.6.1.6.3.15.1.1.1.0", PollFailure::Authentication,
       "SNMPv3 report usmStatsUnsupportedSecLevels (.1.3.6.1.6.3.15.1.1.1.0): the user does not have the requested "
       "security level"},
      {".1.3.6.1.6.3.15.1.1.3.0", PollFailure::Authentication,
       "SNMPv3 report usmStatsUnknownUserNames (.1.3.6.1.6.3.15.1.1.3.0): the agent does not know the user name"},
      {".1.3.6.1.6.3.15.1.1.5.0", PollFailure::Authentication,
       "SNMPv3 report usmStatsWrongDigests (.1.3.6.1.6.3.15.1.1.5.0): wrong authentication digest (authentication "
       "protocol or pass phrase mismatch)"},
      {".1.3.6.1.6.3.15.1.1.6.0", PollFailure::Authentication,
       "SNMPv3 report usmStatsDecryptionErrors (.1.3.6.1.6.3.15.1.1.6.0): the agent could not decrypt the request"},
      {".1.3.6.1.6.3.12.1.5.0", PollFailure::Other,
       "SNMPv3 report snmpUnknownContexts (.1.3.6.1.6.3.12.1.5.0): the context is unknown"},
  };
  snmp::ClientSettings s;
  s.target = "127.0.0.1";
  s.Version = snmp::kVersion3;
  s.Timeout = kAnswered;
  s.userName = "monitor";  // noAuthNoPriv: a report acts at once
  for (const Case& c : cases) {
    auto v3 = std::make_shared<snmp::testing::V3Agent>(s, kEngine, 1, 100);
    ScriptedAgent agent(ScriptedAgent::Raw{}, [v3, counter = c.counter](std::string_view datagram) {
      auto request = v3->Read(datagram);
      if (!request) return std::vector<std::string>{};
      if (request->discovery) return std::vector<std::string>{v3->Discovery(*request)};
      return std::vector<std::string>{v3->Report(*request, counter, false, 1, 100)};
    });
    s.Port = agent.Port();
    const Error failure = GetFails(s);
    EXPECT_EQ(ReasonOf(failure), c.reason) << failure.Text();
    EXPECT_EQ(failure.Text(), c.text);
  }
}

}  // namespace
}  // namespace rw::train
