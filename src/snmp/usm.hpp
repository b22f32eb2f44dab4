#pragma once
// The cryptography of the user-based security model (RFC 3414, RFC 3826, RFC 7860 and the two
// AES-192/256 key extensions in use), all of it delegated to OpenSSL's libcrypto. Keys live in
// SecretBytes, which wipes them when they go; nothing here ever formats a key or pass phrase.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "snmp/snmp_client.hpp"

typedef struct evp_mac_ctx_st EVP_MAC_CTX;
typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;
typedef struct evp_cipher_st EVP_CIPHER;

namespace rw::snmp::usm {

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

// Checks that libcrypto offers what the protocols need (DES needs the legacy provider).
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
  Result<std::size_t> Digest(std::string_view message, unsigned char* out);
  EVP_MAC_CTX* base_ = nullptr;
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
  Result<std::string> Run(bool encrypt, std::string_view in, const unsigned char* iv);
  PrivProtocol priv_ = PrivProtocol::NoPriv;
  SecretBytes key_;
  const EVP_CIPHER* cipher_ = nullptr;
  EVP_CIPHER_CTX* ctx_ = nullptr;
};

}  // namespace rw::snmp::usm
