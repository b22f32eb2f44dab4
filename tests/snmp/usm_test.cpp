#include "snmp/usm.hpp"

#include <gtest/gtest.h>

#include "snmp/scripted_agent.hpp"

namespace rw::snmp::usm {
namespace {

using testing::Hex;
using testing::Unhex;

const std::string kEngine = Unhex("000000000000000000000002");

TEST(Usm, KeysMatchTheRfc3414Vectors) {
  struct Case {
    AuthProtocol auth;
    std::string_view ku;
    std::string_view kul;
  };
  const Case cases[] = {
      {AuthProtocol::MD5, "9faf3283884e92834ebc9847d8edd963", "526f5eed9fcce26f8964c2930787d82b"},
      {AuthProtocol::SHA, "9fb5cc0381497b3793528939ff788d5d79145211", "6695febc9288e36282235fc7151f128497b38f3f"},
  };
  for (const Case& c : cases) {
    auto ku = PasswordToKey(c.auth, "maplesyrup");
    ASSERT_TRUE(ku);
    EXPECT_EQ(Hex(ku->Reveal()), c.ku);
    auto kul = LocalizeKey(c.auth, ku->Reveal(), kEngine);
    ASSERT_TRUE(kul);
    EXPECT_EQ(Hex(kul->Reveal()), c.kul);
  }
  EXPECT_FALSE(PasswordToKey(AuthProtocol::SHA, ""));
}

TEST(Usm, KeyExtensionsDifferOnlyWhenTheHashIsShorterThanTheKey) {
  auto ku = PasswordToKey(AuthProtocol::MD5, "maplesyrup");
  ASSERT_TRUE(ku);
  auto blumenthal = LocalizePrivKey(AuthProtocol::MD5, PrivProtocol::AES256, ku->Reveal(), kEngine);
  auto reeder = LocalizePrivKey(AuthProtocol::MD5, PrivProtocol::AES256C, ku->Reveal(), kEngine);
  ASSERT_TRUE(blumenthal && reeder);
  EXPECT_EQ(blumenthal->Size(), 32u);
  EXPECT_EQ(reeder->Size(), 32u);
  EXPECT_EQ(blumenthal->Reveal().substr(0, 16), reeder->Reveal().substr(0, 16));
  EXPECT_NE(blumenthal->Reveal(), reeder->Reveal());

  auto ku256 = PasswordToKey(AuthProtocol::SHA256, "maplesyrup");
  ASSERT_TRUE(ku256);
  auto b256 = LocalizePrivKey(AuthProtocol::SHA256, PrivProtocol::AES256, ku256->Reveal(), kEngine);
  auto r256 = LocalizePrivKey(AuthProtocol::SHA256, PrivProtocol::AES256C, ku256->Reveal(), kEngine);
  ASSERT_TRUE(b256 && r256);
  EXPECT_EQ(b256->Reveal(), r256->Reveal());
}

TEST(Usm, DigestsSignAndVerify) {
  for (AuthProtocol auth :
       {AuthProtocol::MD5, AuthProtocol::SHA, AuthProtocol::SHA224, AuthProtocol::SHA256, AuthProtocol::SHA384}) {
    Authenticator a;
    ASSERT_TRUE(a.Init(auth, std::string(20, 'k')));
    const std::size_t n = MacLength(auth);
    std::string msg = "head" + std::string(n, '\0') + "tail";
    ASSERT_TRUE(a.Sign(msg, 4));
    EXPECT_NE(msg.substr(4, n), std::string(n, '\0'));
    EXPECT_TRUE(a.Verify(msg, 4));
    std::string tampered = msg;
    tampered.back() ^= 1;
    EXPECT_FALSE(a.Verify(tampered, 4));
    EXPECT_FALSE(a.Verify(msg.substr(0, 6), 4));  // placeholder beyond the message
  }
  EXPECT_EQ(MacLength(AuthProtocol::SHA224), 16u);
  EXPECT_EQ(MacLength(AuthProtocol::SHA256), 24u);
  EXPECT_EQ(MacLength(AuthProtocol::SHA384), 32u);
}

TEST(Usm, CiphersRoundTrip) {
  const std::string plain = "a scoped PDU of some length, not a multiple of eight";
  for (PrivProtocol priv : {PrivProtocol::DES, PrivProtocol::AES, PrivProtocol::AES192, PrivProtocol::AES256C}) {
    ASSERT_TRUE(CheckAvailable(AuthProtocol::SHA, priv));
    Cipher c;
    ASSERT_TRUE(c.Init(priv, Secret(std::string(PrivKeyLength(priv), 'p'))));
    auto enc = c.Encrypt(plain, 7, 1000, 0x0102030405060708ull);
    ASSERT_TRUE(enc);
    EXPECT_EQ(enc->privParams.size(), kSaltLength);
    EXPECT_EQ(enc->cipherText.find("scoped"), std::string::npos);
    auto dec = c.Decrypt(enc->cipherText, 7, 1000, enc->privParams);
    ASSERT_TRUE(dec);
    EXPECT_EQ(dec->substr(0, plain.size()), plain);
    EXPECT_FALSE(c.Decrypt(enc->cipherText, 7, 1000, "short"));
  }
  Cipher des;
  ASSERT_TRUE(des.Init(PrivProtocol::DES, Secret(std::string(16, 'p'))));
  EXPECT_FALSE(des.Decrypt("1234567", 1, 1, "12345678"));
}

}  // namespace
}  // namespace rw::snmp::usm
