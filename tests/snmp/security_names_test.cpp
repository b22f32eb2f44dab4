/*
 * Checks the tables between configuration texts and SNMPv3 security settings in both directions: a
 * text is parsed to a code or flags, and printing that result must give the same text back.
 * Protocol codes are also held against usm::IsKnown, so the names and the USM code agree on what
 * exists.
 */
#include "snmp/security_names.hpp"

#include <gtest/gtest.h>

#include "snmp/usm.hpp"

namespace rw::snmp {
namespace {

TEST(SecurityNames, EveryNameParsesToTheSettingThatPrintsIt) {
  for (std::string_view name : {"NoAuth", "MD5", "SHA", "SHA224", "SHA256", "SHA384", "SHA512"}) {
    const auto protocol = ParseAuthProtocol(name);
    ASSERT_TRUE(protocol) << name;
    EXPECT_EQ(Name(*protocol), name);
    EXPECT_TRUE(usm::IsKnown(*protocol)) << name;
  }
  for (std::string_view name : {"NoPriv", "DES", "AES", "AES192", "AES256", "AES192C", "AES256C"}) {
    const auto protocol = ParsePrivProtocol(name);
    ASSERT_TRUE(protocol) << name;
    EXPECT_EQ(Name(*protocol), name);
    EXPECT_TRUE(usm::IsKnown(*protocol)) << name;
  }
  // The flags are bits: 1 for authentication, 2 for privacy, 4 for reportable, so authPriv is 1+2
  // = 3.
  const std::pair<std::string_view, std::uint8_t> levels[] = {
      {"noAuthNoPriv", 0}, {"authNoPriv", 1}, {"authPriv", 3}, {"reportable", 4}};
  for (const auto& [name, flags] : levels) {
    // noAuthNoPriv parses to 0, which is a success; callers must test whether there is a result,
    // not whether it is non-zero.
    EXPECT_EQ(ParseSecurityLevel(name), flags) << name;
    EXPECT_EQ(SecurityLevelName(flags), name);
  }
}

// Exact and case-sensitive, each name only in its own table.
TEST(SecurityNames, RefusesEverythingElse) {
  for (std::string_view name : {"", "sha", "SHA1", "sha512", "SHA-512", " MD5", "MD5 ", "NoPriv", "authPriv"}) {
    EXPECT_FALSE(ParseAuthProtocol(name)) << name;
  }
  for (std::string_view name : {"", "aes", "AES128", "3DES", "NoAuth"}) {
    EXPECT_FALSE(ParsePrivProtocol(name)) << name;
  }
  for (std::string_view name : {"", "AuthPriv", "authpriv", " authPriv", "authPriv\n", "noAuthPriv", "MD5"}) {
    EXPECT_FALSE(ParseSecurityLevel(name)) << name;
  }
}

// Codes outside the tables have no name, so the client refuses them before any packet.
TEST(SecurityNames, CodesWithoutANameAreUnknown) {
  // Code 0 is not NoAuth, so a zeroed setting does not pass for a choice of no authentication.
  for (AuthProtocol code : {AuthProtocol{0}, AuthProtocol{8}, AuthProtocol{255}}) {
    EXPECT_EQ(Name(code), "");
    EXPECT_FALSE(usm::IsKnown(code));
  }
  for (PrivProtocol code : {PrivProtocol{0}, PrivProtocol{8}}) {
    EXPECT_EQ(Name(code), "");
    EXPECT_FALSE(usm::IsKnown(code));
  }
  // 2 would be privacy without authentication; 5 and 7 are named levels with the reportable bit
  // added, which has a name only on its own.
  for (std::uint8_t flags : {2, 5, 7}) EXPECT_EQ(SecurityLevelName(flags), "") << int{flags};
}

}  // namespace
}  // namespace rw::snmp
