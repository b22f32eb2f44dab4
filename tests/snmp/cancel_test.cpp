// The shut-down does not wait for a request: once the context is cancelled, the request under way
// ends in the middle of its wait (SNMPv2c, an SNMPv3 discovery, a walk), and every later one at
// once without being sent. The time-outs here are far longer than any test may take: a request
// that ends with ErrCancelled was ended by the cancellation, not by its clock.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/context.hpp"
#include "snmp/snmp_client.hpp"
#include "support/scripted_agent.hpp"
#include "support/v3_agent.hpp"

namespace rw::snmp::cancel {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedAgent;
using testing::V2cResponse;

constexpr auto kLongerThanAnyTest = 600s;

// SNMPv2c to 127.0.0.1:`port` (the user settings are left unused).
ClientSettings V2c(std::uint16_t port) {
  ClientSettings s = testing::MonitorSettings(0, kLongerThanAnyTest);
  s.Version = kVersion2c;
  s.Community = "kertum";
  s.Port = port;
  return s;
}

// Cancels `ctx` from another thread once `agent` has received `requests` datagrams, as the
// signal handling of the entry does while a poller waits.
class CancelOnceAsked {
 public:
  CancelOnceAsked(Context& ctx, const ScriptedAgent& agent, int requests)
      : thread_([&ctx, &agent, requests] {
          while (agent.Requests() < requests) std::this_thread::sleep_for(1ms);
          ctx.Cancel();
        }) {}
  ~CancelOnceAsked() { thread_.join(); }

 private:
  std::thread thread_;
};

void ExpectCancelled(const Error& error) {
  EXPECT_TRUE(errors::Is(error, ErrCancelled)) << error.Text();
  EXPECT_EQ(error.Text(), "request cancelled");
}

// SNMPv2c waiting for the answer, SNMPv3 waiting for the discovery that comes first: the one
// datagram sent is not tried again, and nothing more is sent once cancelled.
TEST(Cancellation, EndsAGetWaitingForASilentAgent) {
  for (const bool v3 : {false, true}) {
    SCOPED_TRACE(v3 ? "SNMPv3" : "SNMPv2c");
    ScriptedAgent silent(ScriptedAgent::Raw{}, [](std::string_view) { return std::vector<std::string>{}; });
    ClientSettings s = v3 ? testing::MonitorSettings(kFlagAuth | kFlagPriv, kLongerThanAnyTest) : V2c(0);
    s.Port = silent.Port();
    s.retries = 2;
    Context ctx;
    auto client = NewClient(s);
    client->CancelWith(ctx.Token());
    ASSERT_TRUE(client->Connect());
    {
      CancelOnceAsked cancel(ctx, silent, 1);
      auto response = client->Get({".1.3.6.1.2.1.1.5.0"});
      ASSERT_FALSE(response);
      ExpectCancelled(response.error());
    }
    auto later = client->Get({".1.3.6.1.2.1.1.5.0"});
    ASSERT_FALSE(later);
    ExpectCancelled(later.error());
    EXPECT_EQ(silent.Requests(), 1);
  }
}

// The agent answers the first GetNext requests of the walk, then falls silent.
TEST(Cancellation, EndsAWalkUnderWay) {
  ScriptedAgent slowing([](const ScriptedAgent::Request& req) {
    const std::string& oid = req.oids.at(0);
    const int row = oid == ".1.3.6" ? 0 : std::stoi(oid.substr(oid.rfind('.') + 1));
    if (row >= 3) return std::vector<std::string>{};
    return std::vector<std::string>{
        V2cResponse(req.requestId, 0, {{".1.3.6.1." + std::to_string(row + 1), 0x02, "\x07"}})};
  });
  Context ctx;
  auto client = NewClient(V2c(slowing.Port()));
  client->CancelWith(ctx.Token());
  ASSERT_TRUE(client->Connect());
  CancelOnceAsked cancel(ctx, slowing, 4);
  int delivered = 0;
  Status walked = client->Walk(".1.3.6", [&](VarBind&) -> Status {
    ++delivered;
    return {};
  });
  ASSERT_FALSE(walked);
  ExpectCancelled(walked.error());
  EXPECT_EQ(delivered, 3);
}

// A client handed a context already cancelled sends nothing at all.
TEST(Cancellation, AContextAlreadyCancelledSendsNothing) {
  ScriptedAgent silent(ScriptedAgent::Raw{}, [](std::string_view) { return std::vector<std::string>{}; });
  Context done;
  done.Cancel();
  auto client = NewClient(V2c(silent.Port()));
  client->CancelWith(done.Token());
  ASSERT_TRUE(client->Connect());
  auto response = client->Get({".1.3.6.1.2.1.1.5.0"});
  ASSERT_FALSE(response);
  ExpectCancelled(response.error());
  EXPECT_EQ(silent.Requests(), 0);
}

}  // namespace
}  // namespace rw::snmp::cancel
