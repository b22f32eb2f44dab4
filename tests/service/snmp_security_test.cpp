#include <fmt/format.h>
#include <gtest/gtest.h>

#include "service/config.hpp"
#include "snmp/snmp_client.hpp"

namespace rw::service {
namespace {

// The configuration stores the SNMP client's codes as plain numbers; they must stay the same.
static_assert(auth::kNoAuth == static_cast<std::uint8_t>(snmp::AuthProtocol::NoAuth));
static_assert(auth::kMD5 == static_cast<std::uint8_t>(snmp::AuthProtocol::MD5));
static_assert(auth::kSHA == static_cast<std::uint8_t>(snmp::AuthProtocol::SHA));
static_assert(auth::kSHA224 == static_cast<std::uint8_t>(snmp::AuthProtocol::SHA224));
static_assert(auth::kSHA256 == static_cast<std::uint8_t>(snmp::AuthProtocol::SHA256));
static_assert(auth::kSHA384 == static_cast<std::uint8_t>(snmp::AuthProtocol::SHA384));
static_assert(priv::kNoPriv == static_cast<std::uint8_t>(snmp::PrivProtocol::NoPriv));
static_assert(priv::kDES == static_cast<std::uint8_t>(snmp::PrivProtocol::DES));
static_assert(priv::kAES == static_cast<std::uint8_t>(snmp::PrivProtocol::AES));
static_assert(priv::kAES192 == static_cast<std::uint8_t>(snmp::PrivProtocol::AES192));
static_assert(priv::kAES256 == static_cast<std::uint8_t>(snmp::PrivProtocol::AES256));
static_assert(priv::kAES192C == static_cast<std::uint8_t>(snmp::PrivProtocol::AES192C));
static_assert(priv::kAES256C == static_cast<std::uint8_t>(snmp::PrivProtocol::AES256C));

SNMPConfig Settings(std::string auth, std::string priv, std::string level) {
  SNMPConfig c;
  c.AuthProtocol = std::move(auth);
  c.PrivProtocol = std::move(priv);
  c.SecurityLevel = std::move(level);
  return c;
}

TEST(FillSnmpValues, ResolvesEveryTableEntry) {
  struct Case {
    const char* auth;
    std::uint8_t authCode;
    const char* priv;
    std::uint8_t privCode;
    const char* level;
    std::uint8_t flags;
  };
  const Case cases[] = {
      {"NoAuth", auth::kNoAuth, "NoPriv", priv::kNoPriv, "noAuthNoPriv", 0},
      {"MD5", auth::kMD5, "DES", priv::kDES, "authNoPriv", 1},
      {"SHA", auth::kSHA, "AES", priv::kAES, "authPriv", 3},
      {"SHA224", auth::kSHA224, "AES192", priv::kAES192, "reportable", 4},
      {"SHA256", auth::kSHA256, "AES256", priv::kAES256, "authPriv", 3},
      {"SHA384", auth::kSHA384, "AES192C", priv::kAES192C, "authPriv", 3},
      {"SHA384", auth::kSHA384, "AES256C", priv::kAES256C, "authPriv", 3},
  };
  for (const Case& c : cases) {
    SNMPConfig s = Settings(c.auth, c.priv, c.level);
    ASSERT_TRUE(s.FillSnmpValues()) << c.auth << " " << c.priv << " " << c.level;
    EXPECT_EQ(s.ResolvedAuthProtocol, c.authCode);
    EXPECT_EQ(s.ResolvedPrivProtocol, c.privCode);
    EXPECT_EQ(s.ResolvedSecurityLevel, c.flags);
  }
}

TEST(FillSnmpValues, RefusesWithTheFirstFailureOnly) {
  struct Case {
    SNMPConfig settings;
    const Sentinel* sentinel;
    std::string text;
  };
  const Case cases[] = {
      {Settings("SHA512", "AES", "authPriv"), &ErrInvalidAuthProtocol,
       "invalid auth protocol: snmp authentication protocol 'SHA512' not supported"},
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
  s.Community = "public";
  ASSERT_TRUE(s.FillSnmpValues());
  EXPECT_EQ(s.Community, "public");
}

TEST(FillSnmpValues, WalkRepetitionsFitTheRequestField) {
  for (std::int64_t ok : {0LL, 25LL, 2147483647LL}) {
    SNMPConfig s = Settings("NoAuth", "NoPriv", "noAuthNoPriv");
    s.MaxRepetitions = ok;
    EXPECT_TRUE(s.FillSnmpValues()) << ok;
  }
  for (std::int64_t bad : {-1LL, 2147483648LL}) {
    SNMPConfig s = Settings("NoAuth", "NoPriv", "noAuthNoPriv");
    s.MaxRepetitions = bad;
    Status st = s.FillSnmpValues();
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().Text(), fmt::format("snmp max_repetitions {} out of range (0 to 2147483647)", bad));
  }
}

}  // namespace
}  // namespace rw::service
