/*
 * Tests how LoadTrainConfig builds a unit's configuration from environment variables and a host
 * lookup. Both sources are passed in as functions, so most tests use a map for the variables and
 * FakeResolver for the addresses, and touch neither the process environment nor the network. Each
 * test starts from Base(), which holds the required variables, and adds or removes what it needs.
 * ResolveHost, the system's own lookup, is tested apart at the end.
 */
#include "service/train_config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "support/hosts.hpp"

namespace rw::service {
namespace {

using ::testing::HasSubstr;

using Env = std::map<std::string, std::string, std::less<>>;

// The lookup keeps a reference, so `env` must outlive it. A missing name gives nullopt while an
// empty value gives an empty string; the loader treats the two differently.
EnvLookup From(const Env& env) {
  return [&env](std::string_view name) -> std::optional<std::string> {
    const auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

// An IPv4 address takes the first four bytes and leaves the rest zero; the v6 flag, not the bytes,
// tells the families apart.
Address V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  Address out;
  out.bytes = {a, b, c, d};
  return out;
}
Address V6(std::array<std::uint8_t, 16> bytes) {
  Address out;
  out.v6 = true;
  out.bytes = bytes;
  return out;
}

// A resolver that records the host it was asked for and answers from a table.
struct FakeResolver {
  // Holds the last host only; each lookup overwrites it.
  std::string asked;
  std::vector<Address> answer = {V4(127, 0, 0, 9)};
  // The returned function captures `this`: the FakeResolver must outlive it, and a later change to
  // `answer` takes effect on the next lookup.
  HostResolver Get() {
    return [this](const std::string& host) -> Result<std::vector<Address>> {
      asked = host;
      return answer;
    };
  }
};

Env Base() { return {{"HOSTNAME", "unit-host"}, {"ZARN_RSU_TYPE", "ICNG"}, {"ZARN_RSU_NR", "4711"}}; }

// Outside PaaS the host name is looked up as it stands and the sub-type comes from
// ZARN_RSU_KVL_SUBTYPE. The other sub-type variable is set too, to show that it has no influence.
// "T" is read as true.
TEST(LoadTrainConfig, ReadsTheUnitOutsidePaaS) {
  Env env = Base();
  env["ZARN_RSU_KVL_SUBTYPE"] = "kvl";
  env["ZARN_RSU_SUB_TYPE"] = "ignored here";
  env["SECAPP"] = "T";
  FakeResolver resolver;
  Result<TrainConfig> c = LoadTrainConfig(From(env), resolver.Get());
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(resolver.asked, "unit-host");
  EXPECT_FALSE(c->PaaSEnv);
  EXPECT_TRUE(c->SecApp);
  EXPECT_EQ(c->HostIP, "127.0.0.9");
  EXPECT_EQ(c->TrainSubType, "kvl");
  EXPECT_EQ(c->ZARNRSUNumber, "4711");
}

// On PaaS the host to look up is made from the unit number, not from HOSTNAME: 4711 gives
// "rsu-4711" by default and "unit4711.train.local" with the template below.
TEST(LoadTrainConfig, PaaSUsesTheHostTemplateAndItsSubType) {
  Env env = Base();
  env["PAAS_ENV"] = "true";
  env["ZARN_RSU_KVL_SUBTYPE"] = "ignored here";
  FakeResolver resolver;
  Result<TrainConfig> c = LoadTrainConfig(From(env), resolver.Get());
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(resolver.asked, "rsu-4711");
  EXPECT_EQ(c->TrainSubType, "ICNG");  // no ZARN_RSU_SUB_TYPE: the train type
  env["ZARN_RSU_SUB_TYPE"] = "sub";
  env["RAILWARDEN_PAAS_HOSTNAME_TEMPLATE"] = "unit%s.train.local";
  c = LoadTrainConfig(From(env), resolver.Get());
  ASSERT_TRUE(c);
  EXPECT_EQ(resolver.asked, "unit4711.train.local");
  EXPECT_EQ(c->TrainSubType, "sub");
  // A template with no place for the number is refused, not used as a plain host name.
  env["RAILWARDEN_PAAS_HOSTNAME_TEMPLATE"] = "fixed-host";
  c = LoadTrainConfig(From(env), resolver.Get());
  ASSERT_FALSE(c);
  EXPECT_THAT(c.error().Text(), HasSubstr("needs exactly one {} or %s placeholder"));
}

// With several faults the first variable in the loader's order is reported: PAAS_ENV, HOSTNAME,
// ZARN_RSU_TYPE, ZARN_RSU_NR, then SECAPP. So "maybe" in PAAS_ENV is reported ahead of the missing
// HOSTNAME, which is required on PaaS as well. Neither "yes" nor an empty string is a bool.
TEST(LoadTrainConfig, VariableFailuresInTableOrder) {
  struct Case {
    std::vector<std::string> unset;
    Env set;
    std::string error;
  };
  const Case cases[] = {
      {{"HOSTNAME", "ZARN_RSU_TYPE"}, {}, "required key HOSTNAME missing value"},
      {{"HOSTNAME"}, {{"PAAS_ENV", "true"}}, "required key HOSTNAME missing value"},
      {{"ZARN_RSU_TYPE", "ZARN_RSU_NR"}, {}, "required key ZARN_RSU_TYPE missing value"},
      {{"ZARN_RSU_NR"}, {{"SECAPP", "yes"}}, "required key ZARN_RSU_NR missing value"},
      {{}, {{"SECAPP", ""}}, "assigning SECAPP to SecApp: converting '' to type bool"},
      {{}, {{"ZARN_RSU_TESTWALL", "yes"}}, "assigning ZARN_RSU_TESTWALL to ZARNRSUTestWall: converting 'yes'"},
      {{"HOSTNAME"}, {{"PAAS_ENV", "maybe"}}, "assigning PAAS_ENV to PaaSEnv"},
  };
  for (const Case& c : cases) {
    Env env = Base();
    for (const std::string& name : c.unset) env.erase(name);
    for (const auto& [name, value] : c.set) env[name] = value;
    FakeResolver resolver;
    const Result<TrainConfig> r = LoadTrainConfig(From(env), resolver.Get());
    ASSERT_FALSE(r) << c.error;
    EXPECT_THAT(r.error().Text(), HasSubstr(c.error));
  }
  // Present but empty counts as present; letters in the number pass here.
  Env env = Base();
  env["ZARN_RSU_TYPE"] = "";
  env["ZARN_RSU_NR"] = "12a";
  FakeResolver resolver;
  EXPECT_TRUE(LoadTrainConfig(From(env), resolver.Get()));
}

TEST(LoadTrainConfig, TakesTheFirstIPv4Address) {
  const std::array<std::uint8_t, 16> loopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const std::array<std::uint8_t, 16> mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 5};
  EXPECT_EQ(FirstIPv4(std::vector{V6(loopback6), V4(127, 0, 0, 2), V4(127, 0, 0, 3)}), "127.0.0.2");
  // An IPv4-mapped IPv6 address counts as IPv4 and is printed in dotted form, so it wins over the
  // plain one behind it.
  EXPECT_EQ(FirstIPv4(std::vector{V6(loopback6), V6(mapped), V4(127, 0, 0, 3)}), "127.0.0.5");
  EXPECT_EQ(FirstIPv4(std::vector{V6(loopback6)}), std::nullopt);
  EXPECT_EQ(FirstIPv4(std::vector<Address>{}), std::nullopt);

  const Env env = Base();
  FakeResolver resolver;
  resolver.answer = {V6(loopback6)};
  Result<TrainConfig> c = LoadTrainConfig(From(env), resolver.Get());
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text(), "hostname ip lookup failed: unit-host");
  // A lookup that succeeds without addresses ends in the same error as one with IPv6 only.
  resolver.answer = {};
  c = LoadTrainConfig(From(env), resolver.Get());
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text(), "hostname ip lookup failed: unit-host");
}

TEST(ResolveHost, UsesTheSystemResolver) {
  Result<std::vector<Address>> a = ResolveHost("127.0.0.7");  // an address resolves to itself
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(FirstIPv4(*a), "127.0.0.7");
  a = ResolveHost("::ffff:127.0.0.8");
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(FirstIPv4(*a), "127.0.0.8");
  // The lookup itself succeeds with IPv6 alone; finding no IPv4 address is left to FirstIPv4 and
  // its caller.
  a = ResolveHost("::1");
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(FirstIPv4(*a), std::nullopt);
  EXPECT_FALSE(ResolveHost(rw::testing::kUnresolvableHost));
}

}  // namespace
}  // namespace rw::service
