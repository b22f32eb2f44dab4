#pragma once
// The cryptography of the user-based security model (RFC 3414, RFC 3826, RFC 7860 and the two
// AES-192/256 key extensions in use), all of it delegated to Nettle. Keys live in rw::Secret and
// in keyed contexts, which are wiped when they go; nothing here ever formats a key or pass phrase.
#include <nettle/aes.h>
#include <nettle/des.h>
#include <nettle/md5.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/secret.hpp"
#include "snmp/snmp_client.hpp"

struct nettle_hash;

namespace rw::snmp::usm {

// The running state of any of the authentication protocols' digests.
union HashState {
  md5_ctx md5;
  sha1_ctx sha1;
  sha256_ctx sha256;  // also SHA-224
  sha512_ctx sha512;  // also SHA-384
};

bool IsKnown(AuthProtocol p) noexcept;
bool IsKnown(PrivProtocol p) noexcept;
// Length of the truncated digest carried in msgAuthenticationParameters.
std::size_t MacLength(AuthProtocol p) noexcept;
// Key length a privacy protocol needs (DES: key and pre-IV).
std::size_t PrivKeyLength(PrivProtocol p) noexcept;
// Length of msgPrivacyParameters (the salt).
inline constexpr std::size_t kSaltLength = 8;

// Checks that the protocols are known ones (each is built in).
Status CheckAvailable(AuthProtocol auth, PrivProtocol priv);

// Ku: the pass phrase hashed over one mebibyte (RFC 3414, A.2).
Result<Secret> PasswordToKey(AuthProtocol auth, std::string_view passphrase);
// Kul: Ku localised to one authoritative engine.
Result<Secret> LocalizeKey(AuthProtocol auth, std::string_view ku, std::string_view engineId);
// The localised privacy key, extended to the length the cipher needs.
Result<Secret> LocalizePrivKey(AuthProtocol auth, PrivProtocol priv, std::string_view privKu,
                               std::string_view engineId);

// HMAC keyed once with a localised key.
class Authenticator {
 public:
  Authenticator() = default;
  ~Authenticator();
  Authenticator(const Authenticator&) = delete;
  Authenticator& operator=(const Authenticator&) = delete;

  Status Init(AuthProtocol auth, std::string_view localizedKey);
  // Writes the truncated digest of `message` (placeholder zeroed) into the placeholder.
  Status Sign(std::string& message, std::size_t offset);
  // True when `message` carries the right digest at `offset`.
  bool Verify(std::string_view message, std::size_t offset);

 private:
  void Digest(std::string_view message, std::uint8_t* out);
  // HMAC keyed once: the hashes of the padded key, and the running state of one message.
  struct Keyed {
    HashState outer;
    HashState inner;
    HashState state;
  };
  const nettle_hash* hash_ = nullptr;
  Keyed keyed_{};
  std::size_t macLength_ = 0;
  std::string scratch_;
};

// The privacy cipher keyed once with a localised privacy key.
class Cipher {
 public:
  Cipher() = default;
  ~Cipher();
  Cipher(const Cipher&) = delete;
  Cipher& operator=(const Cipher&) = delete;

  Status Init(PrivProtocol priv, Secret localizedKey);

  // A scoped PDU as it goes on the wire, and the privacy parameters (the salt) that decrypt it.
  struct Encrypted {
    std::string cipherText;
    std::string privParams;
  };
  // Encrypts `plain`; `salt` is this message's unique number and becomes the privacy parameters.
  Result<Encrypted> Encrypt(std::string_view plain, std::uint32_t boots, std::uint32_t time, std::uint64_t salt);
  Result<std::string> Decrypt(std::string_view cipherText, std::uint32_t boots, std::uint32_t time,
                              std::string_view privParams);

 private:
  enum class Direction { Encrypt, Decrypt };
  Result<std::string> Run(Direction direction, std::string_view in, std::uint8_t* iv);
  PrivProtocol priv_ = PrivProtocol::NoPriv;
  Secret key_;  // DES takes its pre-IV from the key's second half
  union Keys {
    des_ctx des;
    aes128_ctx aes128;
    aes192_ctx aes192;
    aes256_ctx aes256;
  } keys_{};
};

}  // namespace rw::snmp::usm
