/*
 * Checks how a configured device address becomes a target and how the SNMP configuration becomes
 * client settings. The first two tests cover the text handling: completing an address from the
 * host's network, then splitting off the port. The others pass one shared configuration to
 * V2Settings and V3Settings and check that each takes over its own credentials and leaves out
 * those of the other version.
 */
#include <gtest/gtest.h>

#include "service/decimal.hpp"
#include "train/address.hpp"
#include "train/detail/connections.hpp"

namespace rw::train {
namespace {

TEST(BuildIP, KeepsTheHostsNetworkAndTheConfiguredLastPart) {
  struct Case {
    std::string ip, address;
  };
  for (const Case& c : std::vector<Case>{{"0.0.0.11", "10.20.30.11"},
                                         {"11", "10.20.30.11"},
                                         {"192.168.1.11", "10.20.30.11"},
                                         {"0.0.0.11:1161", "10.20.30.11:1161"},
                                         {"", "10.20.30."}}) {
    EXPECT_EQ(buildIP("10.20.30.40", c.ip), c.address) << c.ip;
  }
}

TEST(GetAddressAndPort, SplitsAtTheFirstColon) {
  struct Case {
    std::string address;
    std::string host;
    std::uint16_t port;
    const Sentinel* error;
  };
  // No colon means port 161, but a colon with nothing behind it is an error. 65536 is a number too
  // large for a port, hence ErrRange rather than ErrSyntax. In "fe80::1" the first colon leaves
  // ":1" as the port, which is no number.
  for (const Case& c : std::vector<Case>{
           {"10.0.0.5", "10.0.0.5", 161, nullptr},
           {"10.0.0.5:1161", "10.0.0.5", 1161, nullptr},
           {"sw1.train:0", "sw1.train", 0, nullptr},
           {"h:65535", "h", 65535, nullptr},
           {"10.0.0.5:x", "", 0, &service::ErrSyntax},
           {"10.0.0.5:65536", "", 0, &service::ErrRange},
           {"10.0.0.5:+1", "", 0, &service::ErrSyntax},
           {"10.0.0.5:", "", 0, &service::ErrSyntax},
           {"fe80::1", "", 0, &service::ErrSyntax},
       }) {
    auto hostPort = getAddressAndPort(c.address);
    if (c.error != nullptr) {
      ASSERT_FALSE(hostPort) << c.address;
      EXPECT_TRUE(errors::Is(hostPort.error(), *c.error)) << c.address;
      EXPECT_EQ(hostPort.error().Text().rfind("error parsing port of device config address: parsing \"", 0), 0u)
          << hostPort.error().Text();
      // The host and port in the failing rows are fillers and are not compared.
      continue;
    }
    ASSERT_TRUE(hostPort) << c.address;
    EXPECT_EQ(hostPort->host, c.host);
    EXPECT_EQ(hostPort->port, c.port);
  }
}

// Carries a community as well as a user with pass phrases, so that a setting taken for the wrong
// version shows. Retries are left unset, which the v2c test expects to come out as 0.
service::SNMPConfig Config() {
  service::SNMPConfig cfg;
  cfg.Timeout = std::chrono::seconds(2);
  cfg.User = "railwarden";
  cfg.ResolvedSecurityLevel = 3;
  cfg.ResolvedAuthProtocol = snmp::AuthProtocol::SHA256;
  cfg.AuthPass = Secret("auth-pass");
  cfg.ResolvedPrivProtocol = snmp::PrivProtocol::AES;
  cfg.PrivPass = Secret("priv-pass");
  cfg.Community = "kertum";
  return cfg;
}

TEST(ClientSettings, V2cUsesTheCommunity) {
  auto settings = V2Settings("127.0.0.1:1161", Config());
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->target, "127.0.0.1");
  EXPECT_EQ(settings->Port, 1161);
  EXPECT_EQ(settings->Version, snmp::kVersion2c);
  EXPECT_EQ(settings->Timeout, std::chrono::seconds(2));
  EXPECT_EQ(settings->maxOids, 50u);
  EXPECT_EQ(settings->Community, "kertum");
  EXPECT_TRUE(settings->userName.empty());
  EXPECT_EQ(settings->retries, 0);
}

TEST(ClientSettings, RetriesComeFromTheConfiguration) {
  service::SNMPConfig cfg = Config();
  cfg.retries = 3;
  for (auto make : {V2Settings, V3Settings}) {
    auto settings = make("ccu", cfg);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->retries, 3);
    EXPECT_EQ(settings->Timeout, std::chrono::seconds(2));  // each attempt waits the whole time-out
  }
}

TEST(ClientSettings, V3UsesTheResolvedSecurity) {
  auto settings = V3Settings("ccu", Config());
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->target, "ccu");
  EXPECT_EQ(settings->Port, 161);
  EXPECT_EQ(settings->Version, snmp::kVersion3);
  EXPECT_EQ(settings->msgFlags, snmp::kFlagAuth | snmp::kFlagPriv);
  EXPECT_EQ(settings->userName, "railwarden");
  EXPECT_EQ(settings->auth, snmp::AuthProtocol::SHA256);
  EXPECT_EQ(settings->authPassphrase.Reveal(), "auth-pass");
  EXPECT_EQ(settings->priv, snmp::PrivProtocol::AES);
  EXPECT_EQ(settings->privPassphrase.Reveal(), "priv-pass");
  EXPECT_TRUE(settings->Community.empty());
  // A bad port fails the making of the settings instead of falling back to 161.
  EXPECT_FALSE(V3Settings("ccu:x", Config()));
}

}  // namespace
}  // namespace rw::train
