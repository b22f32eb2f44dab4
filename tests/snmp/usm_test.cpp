/*
 * Checks the key derivation, digests and ciphers of SNMPv3's user-based security directly, with
 * neither session nor agent. A pass phrase becomes a key Ku, which is localised to one engine ID
 * and then serves for signing or, cut or extended to the cipher's length, for encryption. Derived
 * keys and one SHA-512 digest are compared with fixed answers, because a round trip alone would
 * not notice an error made the same way in both directions. The remaining tests sign and verify,
 * or encrypt and decrypt, and feed in damaged or badly sized input that must be refused.
 */
#include "snmp/usm.hpp"

#include <gtest/gtest.h>

#include "support/scripted_agent.hpp"

namespace rw::snmp::usm {
namespace {

using testing::Hex;
using testing::Unhex;

const std::string kEngine = Unhex("000000000000000000000002");

// RFC 3414's vectors for MD5 and SHA-1; RFC 7860 gives none, so those of the SHA-2 protocols come
// from Python's hashlib (the same mebibyte of "maplesyrup", then Ku || engine ID || Ku).
TEST(Usm, KeysMatchTheKnownAnswers) {
  // Both keys are in hex, two digits to the octet: ku before localisation, kul after it for
  // kEngine.
  struct Case {
    AuthProtocol auth;
    std::string_view ku;
    std::string_view kul;
  };
  const Case cases[] = {
      {AuthProtocol::MD5, "9faf3283884e92834ebc9847d8edd963", "526f5eed9fcce26f8964c2930787d82b"},
      {AuthProtocol::SHA, "9fb5cc0381497b3793528939ff788d5d79145211", "6695febc9288e36282235fc7151f128497b38f3f"},
      {AuthProtocol::SHA224, "282a5867ee9aac639ad59df9572c7d3ac0fbc13a905b6df07dbbf00b",
       "0bd8827c6e29f8065e08e09237f177e410f69b90e1782be682075674"},
      {AuthProtocol::SHA256, "ab51014d1e077f6017df2b12bee5f5aa72993177e9bb569c4dff5a4ca0b4afac",
       "8982e0e549e866db361a6b625d84cccc11162d453ee8ce3a6445c2d6776f0f8b"},
      {AuthProtocol::SHA384,
       "e06eccdf2c68a06ed034723c9c26e0db3b669e1e2efed49150b55377a2e98f383c86fb836857444654b287c93f51ff64",
       "3b298f16164a11184279d5432bf169e2d2a48307de02b3d3f7e2b4f36eb6f0455a53689a3937eea07319a633d2ccba78"},
      {AuthProtocol::SHA512,
       "7e4396de5aadc77be853819b98c9406265b3a9c37cc3176569847a4e4f6fba63"
       "dd3a73d04924d31a63f95a601f9385af6be4ed1b37f87d040f7c6ed6f8d38a91",
       "22a5a36cedfcc085807a128d7bc6c2382167ad6c0dbc5fdff856740f3d84c099"
       "ad1ea87a8db096714d9788bd544047c9021e4229ce27e4c0a69250adfcffbb0b"},
  };
  for (const Case& c : cases) {
    auto ku = PasswordToKey(c.auth, "maplesyrup");
    ASSERT_TRUE(ku);
    EXPECT_EQ(Hex(ku->Reveal()), c.ku);
    auto kul = LocalizeKey(c.auth, ku->Reveal(), kEngine);
    ASSERT_TRUE(kul);
    EXPECT_EQ(Hex(kul->Reveal()), c.kul);
    // A privacy key is the localised key cut to the cipher's length when the hash is long enough.
    auto aes256 = LocalizePrivKey(c.auth, PrivProtocol::AES256, ku->Reveal(), kEngine);
    ASSERT_TRUE(aes256);
    // 64 hex digits are the 32 octets AES256 needs. SHA256, SHA384 and SHA512 reach that; for MD5,
    // SHA and SHA224 the key has to be extended, and here only the success of that is checked.
    if (c.kul.size() >= 64) {
      EXPECT_EQ(Hex(aes256->Reveal()), c.kul.substr(0, 64));
    }
  }
  // An empty pass phrase has nothing to repeat into a key and must give an error.
  EXPECT_FALSE(PasswordToKey(AuthProtocol::SHA, ""));
}

// usmHMAC384SHA512AuthProtocol: HMAC-SHA-512 over the message with its placeholder zeroed, cut to
// 48 octets (Python's hmac over the same octets).
TEST(Usm, Sha512DigestMatchesTheKnownAnswer) {
  Authenticator a;
  ASSERT_TRUE(a.Init(AuthProtocol::SHA512, Unhex("a4abd4448c49562d828115d13a1fccea927f52b4d5459297f8b43e42da89238b"
                                                 "c13626e43dcb38ddb082488927ec904fb42057443983e88585179d50551afe62")));
  // The placeholder starts after the 4 octets of "head" and is filled with 0x55 on purpose: the
  // expected digest comes out only if Sign zeroes it before hashing.
  std::string msg = "head" + std::string(48, '\x55') + "tail";
  ASSERT_TRUE(a.Sign(msg, 4));
  EXPECT_EQ(Hex(msg.substr(4, 48)),
            "e2b0427699f2e7512fb090314f1f1356c8ec99dc3b54c70f4d172dac04335e6d01ecc49d259427d3d38534c97ebf3666");
}

TEST(Usm, KeyExtensionsDifferOnlyWhenTheHashIsShorterThanTheKey) {
  auto ku = PasswordToKey(AuthProtocol::MD5, "maplesyrup");
  ASSERT_TRUE(ku);
  // MD5 yields 16 octets and the key needs 32, so the second half comes from the extension method,
  // which is what separates AES256 from AES256C.
  auto blumenthal = LocalizePrivKey(AuthProtocol::MD5, PrivProtocol::AES256, ku->Reveal(), kEngine);
  auto reeder = LocalizePrivKey(AuthProtocol::MD5, PrivProtocol::AES256C, ku->Reveal(), kEngine);
  ASSERT_TRUE(blumenthal && reeder);
  EXPECT_EQ(blumenthal->Size(), 32u);
  EXPECT_EQ(reeder->Size(), 32u);
  // The first 16 octets are the localised key itself, the same under both methods.
  EXPECT_EQ(blumenthal->Reveal().substr(0, 16), reeder->Reveal().substr(0, 16));
  EXPECT_NE(blumenthal->Reveal(), reeder->Reveal());

  auto ku256 = PasswordToKey(AuthProtocol::SHA256, "maplesyrup");
  ASSERT_TRUE(ku256);
  auto b256 = LocalizePrivKey(AuthProtocol::SHA256, PrivProtocol::AES256, ku256->Reveal(), kEngine);
  auto r256 = LocalizePrivKey(AuthProtocol::SHA256, PrivProtocol::AES256C, ku256->Reveal(), kEngine);
  ASSERT_TRUE(b256 && r256);
  // SHA256 already gives 32 octets, so nothing is extended and the two variants agree.
  EXPECT_EQ(b256->Reveal(), r256->Reveal());
}

TEST(Usm, DigestsSignAndVerify) {
  for (AuthProtocol auth : {AuthProtocol::MD5, AuthProtocol::SHA, AuthProtocol::SHA224, AuthProtocol::SHA256,
                            AuthProtocol::SHA384, AuthProtocol::SHA512}) {
    Authenticator a;
    ASSERT_TRUE(a.Init(auth, std::string(20, 'k')));
    const std::size_t n = MacLength(auth);
    std::string msg = "head" + std::string(n, '\0') + "tail";
    ASSERT_TRUE(a.Sign(msg, 4));
    EXPECT_NE(msg.substr(4, n), std::string(n, '\0'));
    // The message now holds its digest, so Verify has to compute over a zeroed placeholder as Sign
    // did.
    EXPECT_TRUE(a.Verify(msg, 4));
    std::string tampered = msg;
    // The last octet belongs to "tail", outside the digest, so this shows that the text after the
    // placeholder is covered too.
    tampered.back() ^= 1;
    EXPECT_FALSE(a.Verify(tampered, 4));
    // Six octets leave just two from offset 4 on, fewer than any of these digests needs; the
    // answer must be false, not a read past the end.
    EXPECT_FALSE(a.Verify(msg.substr(0, 6), 4));  // placeholder beyond the message
  }
  EXPECT_EQ(MacLength(AuthProtocol::SHA224), 16u);
  EXPECT_EQ(MacLength(AuthProtocol::SHA256), 24u);
  EXPECT_EQ(MacLength(AuthProtocol::SHA384), 32u);
  EXPECT_EQ(MacLength(AuthProtocol::SHA512), 48u);
}

TEST(Usm, CiphersRoundTrip) {
  // 52 octets, six DES blocks and a half, so DES has to pad.
  const std::string plain = "a scoped PDU of some length, not a multiple of eight";
  for (PrivProtocol priv : {PrivProtocol::DES, PrivProtocol::AES, PrivProtocol::AES192, PrivProtocol::AES256C}) {
    ASSERT_TRUE(CheckAvailable(AuthProtocol::SHA, priv));
    Cipher c;
    ASSERT_TRUE(c.Init(priv, Secret(std::string(PrivKeyLength(priv), 'p'))));
    auto enc = c.Encrypt(plain, 7, 1000, 0x0102030405060708ull);
    ASSERT_TRUE(enc);
    EXPECT_EQ(enc->privParams.size(), kSaltLength);
    EXPECT_EQ(enc->cipherText.find("scoped"), std::string::npos);
    // Boots and time must be those used to encrypt, since AES builds its IV from them and the
    // salt.
    auto dec = c.Decrypt(enc->cipherText, 7, 1000, enc->privParams);
    ASSERT_TRUE(dec);
    // Only the beginning is compared, because DES may leave its padding after the text.
    EXPECT_EQ(dec->substr(0, plain.size()), plain);
    EXPECT_FALSE(c.Decrypt(enc->cipherText, 7, 1000, "short"));
  }
  Cipher des;
  ASSERT_TRUE(des.Init(PrivProtocol::DES, Secret(std::string(16, 'p'))));
  // Seven octets are not a whole DES block of eight, while the salt has its proper length, so the
  // ciphertext's size is the reason for the refusal.
  EXPECT_FALSE(des.Decrypt("1234567", 1, 1, "12345678"));
}

}  // namespace
}  // namespace rw::snmp::usm
