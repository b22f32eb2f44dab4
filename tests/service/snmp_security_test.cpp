/*
 * Tests SNMPConfig::FillSnmpValues, which turns the configured protocol and level names into the
 * codes the SNMP client works with, checks the numeric limits and fills in a default community.
 * The names are resolved in the order authentication, privacy, security level, and the first
 * failure ends the call with a sentinel wrapped in a text that quotes the bad name. The cases
 * start from settings that differ in as few fields as possible, so a failure points at one rule.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "service/config.hpp"
#include "snmp/snmp_client.hpp"

namespace rw::service {
namespace {

// Sets just the three names. The other fields keep their defaults, which must pass the limits
// themselves or the cases that expect success would fail.
SNMPConfig Settings(std::string auth, std::string priv, std::string level) {
  SNMPConfig c;
  c.AuthProtocol = std::move(auth);
  c.PrivProtocol = std::move(priv);
  c.SecurityLevel = std::move(level);
  return c;
}

// The flags are bits: 1 for authentication, 2 for privacy, 4 for reportable, so "authPriv" gives 1
// + 2 = 3. Each name is resolved by itself: "DES" still yields its code under "authNoPriv", where
// privacy is off.
TEST(FillSnmpValues, ResolvesEveryTableEntry) {
  struct Case {
    const char* auth;
    snmp::AuthProtocol authCode;
    const char* priv;
    snmp::PrivProtocol privCode;
    const char* level;
    std::uint8_t flags;
  };
  const Case cases[] = {
      {"NoAuth", snmp::AuthProtocol::NoAuth, "NoPriv", snmp::PrivProtocol::NoPriv, "noAuthNoPriv", 0},
      {"MD5", snmp::AuthProtocol::MD5, "DES", snmp::PrivProtocol::DES, "authNoPriv", 1},
      {"SHA", snmp::AuthProtocol::SHA, "AES", snmp::PrivProtocol::AES, "authPriv", 3},
      {"SHA224", snmp::AuthProtocol::SHA224, "AES192", snmp::PrivProtocol::AES192, "reportable", 4},
      {"SHA256", snmp::AuthProtocol::SHA256, "AES256", snmp::PrivProtocol::AES256, "authPriv", 3},
      {"SHA384", snmp::AuthProtocol::SHA384, "AES192C", snmp::PrivProtocol::AES192C, "authPriv", 3},
      {"SHA384", snmp::AuthProtocol::SHA384, "AES256C", snmp::PrivProtocol::AES256C, "authPriv", 3},
      {"SHA512", snmp::AuthProtocol::SHA512, "DES", snmp::PrivProtocol::DES, "authPriv", 3},
  };
  for (const Case& c : cases) {
    SNMPConfig s = Settings(c.auth, c.priv, c.level);
    ASSERT_TRUE(s.FillSnmpValues()) << c.auth << " " << c.priv << " " << c.level;
    EXPECT_EQ(s.ResolvedAuthProtocol, c.authCode);
    EXPECT_EQ(s.ResolvedPrivProtocol, c.privCode);
    EXPECT_EQ(s.ResolvedSecurityLevel, c.flags);
  }
}

// Names must match exactly, with no folding of case and no trimming: "sha" and " authPriv" are
// refused. The "SHA1" row has three bad names and reports the first alone.
TEST(FillSnmpValues, RefusesWithTheFirstFailureOnly) {
  struct Case {
    SNMPConfig settings;
    // Points at the sentinel object itself, so errors::Is is handed the original and not a copy.
    const Sentinel* sentinel;
    std::string text;
  };
  const Case cases[] = {
      {Settings("SHA-512", "AES", "authPriv"), &ErrInvalidAuthProtocol,
       "invalid auth protocol: snmp authentication protocol 'SHA-512' not supported"},
      {Settings("sha", "AES", "authPriv"), &ErrInvalidAuthProtocol,
       "invalid auth protocol: snmp authentication protocol 'sha' not supported"},
      {Settings("SHA1", "bogus", "bogus"), &ErrInvalidAuthProtocol,
       "invalid auth protocol: snmp authentication protocol 'SHA1' not supported"},
      {Settings("", "", ""), &ErrInvalidAuthProtocol,
       "invalid auth protocol: snmp authentication protocol '' not supported"},
      {Settings("SHA", "aes", ""), &ErrInvalidPrivProtocol,
       "invalid priv protocol: snmp priv protocol 'aes' not supported"},
      {Settings("SHA", "AES", ""), &ErrInvalidSecurityLevel,
       "invalid security level: snmp security level '' not supported"},
      {Settings("SHA", "AES", "AuthPriv"), &ErrInvalidSecurityLevel,
       "invalid security level: snmp security level 'AuthPriv' not supported"},
      {Settings("SHA", "AES", " authPriv"), &ErrInvalidSecurityLevel,
       "invalid security level: snmp security level ' authPriv' not supported"},
  };
  for (const Case& c : cases) {
    // FillSnmpValues writes into the settings, so it needs a copy of the const case.
    SNMPConfig s = c.settings;
    const Status status = s.FillSnmpValues();
    ASSERT_FALSE(status) << c.text;
    EXPECT_TRUE(errors::Is(status.error(), *c.sentinel)) << c.text;
    EXPECT_EQ(status.error().Text(), c.text);
    EXPECT_EQ(s.Community, "");  // the default comes last
  }
}

TEST(FillSnmpValues, CommunityDefaultsOnlyWhenEmpty) {
  SNMPConfig s = Settings("NoAuth", "NoPriv", "noAuthNoPriv");
  ASSERT_TRUE(s.FillSnmpValues());
  EXPECT_EQ(s.Community, "kertum");
  // The second call runs on settings already filled once, so filling again must leave a community
  // that is set as it is.
  s.Community = "public";
  ASSERT_TRUE(s.FillSnmpValues());
  EXPECT_EQ(s.Community, "public");
}

// The upper bound is the largest signed 32-bit number. The setting is held in 64 bits, so
// 2147483648 arrives intact and is refused rather than wrapping to a negative count.
TEST(FillSnmpValues, WalkRepetitionsFitTheRequestField) {
  for (std::int64_t ok : {0LL, 25LL, 2147483647LL}) {
    SNMPConfig s = Settings("NoAuth", "NoPriv", "noAuthNoPriv");
    s.maxRepetitions = ok;
    EXPECT_TRUE(s.FillSnmpValues()) << ok;
  }
  for (std::int64_t bad : {-1LL, 2147483648LL}) {
    SNMPConfig s = Settings("NoAuth", "NoPriv", "noAuthNoPriv");
    s.maxRepetitions = bad;
    Status st = s.FillSnmpValues();
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().Text(), fmt::format("service.snmp.max_repetitions {} out of range (0 to 2147483647)", bad));
  }
}

TEST(FillSnmpValues, RetriesStayWithinTheirBound) {
  for (std::int64_t ok : {std::int64_t{0}, std::int64_t{3}, std::int64_t{snmp::kMaxRetries}}) {
    SNMPConfig s = Settings("NoAuth", "NoPriv", "noAuthNoPriv");
    s.retries = ok;
    EXPECT_TRUE(s.FillSnmpValues()) << ok;
  }
  // 4294967296 is 2 to the power 32: cut to 32 bits before the check it would become 0 and pass,
  // so the bound has to be tested on the full 64-bit value.
  for (std::int64_t bad : {std::int64_t{-1}, std::int64_t{snmp::kMaxRetries} + 1, std::int64_t{4294967296}}) {
    SNMPConfig s = Settings("NoAuth", "NoPriv", "noAuthNoPriv");
    s.retries = bad;
    Status st = s.FillSnmpValues();
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().Text(), fmt::format("service.snmp.retries {} out of range (0 to {})", bad, snmp::kMaxRetries));
  }
}

}  // namespace
}  // namespace rw::service
