#pragma once
// The cryptography of the user-based security model (RFC 3414, RFC 3826, RFC 7860 and the two
// AES-192/256 key extensions in use), all of it delegated to Nettle. Keys live in SecretBytes and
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

// Key material that is wiped on destruction and on reassignment.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  std::string_view View() const noexcept { return bytes_; }
  std::size_t Size() const noexcept { return bytes_.size(); }
  bool Empty() const noexcept { return bytes_.empty(); }

 private:
  void Wipe() noexcept;
  std::string bytes_;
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
Result<SecretBytes> PasswordToKey(AuthProtocol auth, std::string_view passphrase);
// Kul: Ku localised to one authoritative engine.
Result<SecretBytes> LocalizeKey(AuthProtocol auth, std::string_view ku, std::string_view engineId);
// The localised privacy key, extended to the length the cipher needs.
Result<SecretBytes> LocalizePrivKey(AuthProtocol auth, PrivProtocol priv, std::string_view privKu,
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

  Status Init(PrivProtocol priv, SecretBytes localizedKey);
  // Encrypts `plain`; `salt` is this message's unique number and becomes the privacy parameters.
  Result<std::string> Encrypt(std::string_view plain, std::uint32_t boots, std::uint32_t time, std::uint64_t salt,
                              std::string& privParams);
  Result<std::string> Decrypt(std::string_view cipherText, std::uint32_t boots, std::uint32_t time,
                              std::string_view privParams);

 private:
  Result<std::string> Run(bool encrypt, std::string_view in, std::uint8_t* iv);
  PrivProtocol priv_ = PrivProtocol::NoPriv;
  SecretBytes key_;  // DES takes its pre-IV from the key's second half
  union Keys {
    des_ctx des;
    aes128_ctx aes128;
    aes192_ctx aes192;
    aes256_ctx aes256;
  } keys_{};
};

}  // namespace rw::snmp::usm
