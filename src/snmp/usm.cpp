#include "snmp/usm.hpp"

#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>

#include <array>
#include <cstring>

namespace rw::snmp::usm {
namespace {

// A private library context: DES-CBC lives in OpenSSL 3's legacy provider, and loading that into
// the default context would switch the default provider off for the whole process.
struct CryptoLib {
  OSSL_LIB_CTX* ctx = nullptr;
  bool legacy = false;
  std::array<EVP_MD*, 7> digests{};
  std::array<EVP_CIPHER*, 8> ciphers{};
  EVP_MAC* hmac = nullptr;

  CryptoLib() {
    ctx = OSSL_LIB_CTX_new();
    if (ctx == nullptr) return;
    OSSL_PROVIDER_load(ctx, "default");
    legacy = OSSL_PROVIDER_load(ctx, "legacy") != nullptr;
    digests[static_cast<int>(AuthProtocol::MD5)] = EVP_MD_fetch(ctx, "MD5", nullptr);
    digests[static_cast<int>(AuthProtocol::SHA)] = EVP_MD_fetch(ctx, "SHA1", nullptr);
    digests[static_cast<int>(AuthProtocol::SHA224)] = EVP_MD_fetch(ctx, "SHA224", nullptr);
    digests[static_cast<int>(AuthProtocol::SHA256)] = EVP_MD_fetch(ctx, "SHA256", nullptr);
    digests[static_cast<int>(AuthProtocol::SHA384)] = EVP_MD_fetch(ctx, "SHA384", nullptr);
    ciphers[static_cast<int>(PrivProtocol::DES)] = EVP_CIPHER_fetch(ctx, "DES-CBC", nullptr);
    ciphers[static_cast<int>(PrivProtocol::AES)] = EVP_CIPHER_fetch(ctx, "AES-128-CFB", nullptr);
    ciphers[static_cast<int>(PrivProtocol::AES192)] = EVP_CIPHER_fetch(ctx, "AES-192-CFB", nullptr);
    ciphers[static_cast<int>(PrivProtocol::AES256)] = EVP_CIPHER_fetch(ctx, "AES-256-CFB", nullptr);
    ciphers[static_cast<int>(PrivProtocol::AES192C)] = ciphers[static_cast<int>(PrivProtocol::AES192)];
    ciphers[static_cast<int>(PrivProtocol::AES256C)] = ciphers[static_cast<int>(PrivProtocol::AES256)];
    hmac = EVP_MAC_fetch(ctx, "HMAC", nullptr);
  }
};

const CryptoLib& Lib() {
  static const CryptoLib lib;  // process-wide, read-only after construction
  return lib;
}

const EVP_MD* Md(AuthProtocol p) {
  const auto i = static_cast<std::size_t>(p);
  return i < Lib().digests.size() ? Lib().digests[i] : nullptr;
}

const char* DigestName(AuthProtocol p) {
  switch (p) {
    case AuthProtocol::MD5:
      return "MD5";
    case AuthProtocol::SHA:
      return "SHA1";
    case AuthProtocol::SHA224:
      return "SHA224";
    case AuthProtocol::SHA256:
      return "SHA256";
    case AuthProtocol::SHA384:
      return "SHA384";
    default:
      return "";
  }
}

std::unexpected<Error> CryptoFailure(std::string_view what) {
  return Fail(Error(fmt::format("crypto failure: {}", what)));
}

struct MdCtx {
  EVP_MD_CTX* p = EVP_MD_CTX_new();
  ~MdCtx() { EVP_MD_CTX_free(p); }
};

Result<SecretBytes> Hash(AuthProtocol auth, std::initializer_list<std::string_view> parts) {
  const EVP_MD* md = Md(auth);
  if (md == nullptr) return CryptoFailure("digest unavailable");
  MdCtx c;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (c.p == nullptr || EVP_DigestInit_ex2(c.p, md, nullptr) != 1) return CryptoFailure("digest init");
  for (std::string_view part : parts) {
    if (EVP_DigestUpdate(c.p, part.data(), part.size()) != 1) return CryptoFailure("digest update");
  }
  if (EVP_DigestFinal_ex(c.p, out, &len) != 1) return CryptoFailure("digest final");
  SecretBytes result(std::string(reinterpret_cast<char*>(out), len));
  OPENSSL_cleanse(out, sizeof out);
  return result;
}

void PutBe32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

}  // namespace

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.Wipe(); }
SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    Wipe();
    bytes_ = std::move(other.bytes_);
    other.Wipe();
  }
  return *this;
}
SecretBytes::~SecretBytes() { Wipe(); }
void SecretBytes::Wipe() noexcept {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  bytes_.clear();
}

bool IsKnown(AuthProtocol p) noexcept { return p >= AuthProtocol::NoAuth && p <= AuthProtocol::SHA384; }
bool IsKnown(PrivProtocol p) noexcept { return p >= PrivProtocol::NoPriv && p <= PrivProtocol::AES256C; }

std::size_t MacLength(AuthProtocol p) noexcept {
  switch (p) {
    case AuthProtocol::MD5:
    case AuthProtocol::SHA:
      return 12;  // HMAC-*-96
    case AuthProtocol::SHA224:
      return 16;  // usmHMAC128SHA224AuthProtocol
    case AuthProtocol::SHA256:
      return 24;  // usmHMAC192SHA256AuthProtocol
    case AuthProtocol::SHA384:
      return 32;  // usmHMAC256SHA384AuthProtocol
    default:
      return 0;
  }
}

std::size_t PrivKeyLength(PrivProtocol p) noexcept {
  switch (p) {
    case PrivProtocol::DES:
    case PrivProtocol::AES:
      return 16;
    case PrivProtocol::AES192:
    case PrivProtocol::AES192C:
      return 24;
    case PrivProtocol::AES256:
    case PrivProtocol::AES256C:
      return 32;
    default:
      return 0;
  }
}

Status CheckAvailable(AuthProtocol auth, PrivProtocol priv) {
  const CryptoLib& lib = Lib();
  if (lib.ctx == nullptr || lib.hmac == nullptr) return CryptoFailure("libcrypto could not be initialised");
  if (auth != AuthProtocol::NoAuth && Md(auth) == nullptr) {
    return Fail(Error(fmt::format("authentication digest {} is not available in libcrypto", DigestName(auth))));
  }
  if (priv != PrivProtocol::NoPriv && lib.ciphers[static_cast<std::size_t>(priv)] == nullptr) {
    return Fail(Error(priv == PrivProtocol::DES ? "DES-CBC is not available (OpenSSL legacy provider missing)"
                                                : "AES-CFB is not available in libcrypto"));
  }
  return {};
}

Result<SecretBytes> PasswordToKey(AuthProtocol auth, std::string_view passphrase) {
  const EVP_MD* md = Md(auth);
  if (md == nullptr) return CryptoFailure("digest unavailable");
  if (passphrase.empty()) return Fail(Error("empty pass phrase"));
  constexpr std::size_t kTotal = 1 << 20;
  // Feed the repeated pass phrase in large blocks; the block length is a multiple of the pass
  // phrase length so every block starts at the pass phrase's first byte.
  std::string block;
  const std::size_t reps = std::max<std::size_t>(1, 4096 / passphrase.size());
  block.reserve(reps * passphrase.size());
  for (std::size_t i = 0; i < reps; ++i) block.append(passphrase);
  MdCtx c;
  if (c.p == nullptr || EVP_DigestInit_ex2(c.p, md, nullptr) != 1) return CryptoFailure("digest init");
  std::size_t done = 0;
  while (done < kTotal) {
    const std::size_t n = std::min(block.size(), kTotal - done);
    if (EVP_DigestUpdate(c.p, block.data(), n) != 1) return CryptoFailure("digest update");
    done += n;
  }
  OPENSSL_cleanse(block.data(), block.size());
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(c.p, out, &len) != 1) return CryptoFailure("digest final");
  SecretBytes ku(std::string(reinterpret_cast<char*>(out), len));
  OPENSSL_cleanse(out, sizeof out);
  return ku;
}

Result<SecretBytes> LocalizeKey(AuthProtocol auth, std::string_view ku, std::string_view engineId) {
  return Hash(auth, {ku, engineId, ku});
}

Result<SecretBytes> LocalizePrivKey(AuthProtocol auth, PrivProtocol priv, std::string_view privKu,
                                    std::string_view engineId) {
  auto kul = LocalizeKey(auth, privKu, engineId);
  if (!kul) return kul;
  const std::size_t need = PrivKeyLength(priv);
  std::string key(kul->View());
  while (key.size() < need) {
    if (priv == PrivProtocol::AES192C || priv == PrivProtocol::AES256C) {
      // Reeder: the key so far is taken as a pass phrase, hashed and localised again.
      auto ku2 = PasswordToKey(auth, key);
      if (!ku2) return ku2;
      auto kul2 = LocalizeKey(auth, ku2->View(), engineId);
      if (!kul2) return kul2;
      key.append(kul2->View());
    } else {
      // Blumenthal: append the digest of the key so far.
      auto more = Hash(auth, {key});
      if (!more) return more;
      key.append(more->View());
    }
  }
  OPENSSL_cleanse(key.data() + need, key.size() - need);
  key.resize(need);
  return SecretBytes(std::move(key));
}

// --- Authenticator ---

Authenticator::~Authenticator() { EVP_MAC_CTX_free(base_); }

Status Authenticator::Init(AuthProtocol auth, std::string_view localizedKey) {
  EVP_MAC_CTX_free(base_);
  base_ = EVP_MAC_CTX_new(Lib().hmac);
  if (base_ == nullptr) return CryptoFailure("HMAC context");
  char digest[16];
  std::snprintf(digest, sizeof digest, "%s", DigestName(auth));
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  if (EVP_MAC_init(base_, reinterpret_cast<const unsigned char*>(localizedKey.data()), localizedKey.size(), params) !=
      1) {
    return CryptoFailure("HMAC init");
  }
  macLength_ = MacLength(auth);
  return {};
}

Result<std::size_t> Authenticator::Digest(std::string_view message, unsigned char* out) {
  EVP_MAC_CTX* c = EVP_MAC_CTX_dup(base_);
  if (c == nullptr) return CryptoFailure("HMAC context");
  std::size_t len = 0;
  const bool ok = EVP_MAC_update(c, reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1 &&
                  EVP_MAC_final(c, out, &len, EVP_MAX_MD_SIZE) == 1;
  EVP_MAC_CTX_free(c);
  if (!ok || len < macLength_) return CryptoFailure("HMAC");
  return len;
}

Status Authenticator::Sign(std::string& message, std::size_t offset) {
  if (base_ == nullptr || offset + macLength_ > message.size()) return CryptoFailure("HMAC not ready");
  std::memset(message.data() + offset, 0, macLength_);
  unsigned char mac[EVP_MAX_MD_SIZE];
  auto len = Digest(message, mac);
  if (!len) return Fail(len.error());
  std::memcpy(message.data() + offset, mac, macLength_);
  return {};
}

bool Authenticator::Verify(std::string_view message, std::size_t offset) {
  if (base_ == nullptr || offset + macLength_ > message.size()) return false;
  scratch_.assign(message);
  std::memset(scratch_.data() + offset, 0, macLength_);
  unsigned char mac[EVP_MAX_MD_SIZE];
  auto len = Digest(scratch_, mac);
  return len && CRYPTO_memcmp(mac, message.data() + offset, macLength_) == 0;
}

// --- Cipher ---

Cipher::~Cipher() { EVP_CIPHER_CTX_free(ctx_); }

Status Cipher::Init(PrivProtocol priv, SecretBytes localizedKey) {
  if (localizedKey.Size() < PrivKeyLength(priv)) return CryptoFailure("privacy key too short");
  cipher_ = Lib().ciphers[static_cast<std::size_t>(priv)];
  if (cipher_ == nullptr) return CheckAvailable(AuthProtocol::NoAuth, priv);
  if (ctx_ == nullptr) ctx_ = EVP_CIPHER_CTX_new();
  if (ctx_ == nullptr) return CryptoFailure("cipher context");
  priv_ = priv;
  key_ = std::move(localizedKey);
  return {};
}

Result<std::string> Cipher::Run(bool encrypt, std::string_view in, const unsigned char* iv) {
  const auto* key = reinterpret_cast<const unsigned char*>(key_.View().data());
  if (EVP_CipherInit_ex2(ctx_, cipher_, key, iv, encrypt ? 1 : 0, nullptr) != 1) return CryptoFailure("cipher init");
  EVP_CIPHER_CTX_set_padding(ctx_, 0);
  std::string out(in.size() + 16, '\0');
  int n1 = 0;
  int n2 = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx_, o, &n1, reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) !=
          1 ||
      EVP_CipherFinal_ex(ctx_, o + n1, &n2) != 1) {
    return CryptoFailure("cipher");
  }
  out.resize(static_cast<std::size_t>(n1 + n2));
  return out;
}

Result<std::string> Cipher::Encrypt(std::string_view plain, std::uint32_t boots, std::uint32_t time, std::uint64_t salt,
                                    std::string& privParams) {
  if (ctx_ == nullptr) return CryptoFailure("cipher not ready");
  unsigned char iv[16];
  unsigned char saltBytes[kSaltLength];
  if (priv_ == PrivProtocol::DES) {
    // RFC 3414 8.1.1.1: salt = boots || counter; IV = pre-IV xor salt; whole blocks only.
    PutBe32(saltBytes, boots);
    PutBe32(saltBytes + 4, static_cast<std::uint32_t>(salt));
    const std::string_view preIv = key_.View().substr(8, 8);
    for (int i = 0; i < 8; ++i) iv[i] = static_cast<unsigned char>(preIv[i]) ^ saltBytes[i];
    privParams.assign(reinterpret_cast<char*>(saltBytes), kSaltLength);
    std::string padded(plain);
    padded.resize((plain.size() + 7) / 8 * 8, '\0');
    return Run(true, padded, iv);
  }
  // RFC 3826 3.1.2.1: IV = boots || time || salt.
  PutBe32(saltBytes, static_cast<std::uint32_t>(salt >> 32));
  PutBe32(saltBytes + 4, static_cast<std::uint32_t>(salt));
  PutBe32(iv, boots);
  PutBe32(iv + 4, time);
  std::memcpy(iv + 8, saltBytes, kSaltLength);
  privParams.assign(reinterpret_cast<char*>(saltBytes), kSaltLength);
  return Run(true, plain, iv);
}

Result<std::string> Cipher::Decrypt(std::string_view cipherText, std::uint32_t boots, std::uint32_t time,
                                    std::string_view privParams) {
  if (ctx_ == nullptr) return CryptoFailure("cipher not ready");
  if (privParams.size() != kSaltLength) return Fail(Error("decryption error: privacy parameters not 8 octets"));
  unsigned char iv[16];
  if (priv_ == PrivProtocol::DES) {
    if (cipherText.size() % 8 != 0) return Fail(Error("decryption error: cipher text not whole DES blocks"));
    const std::string_view preIv = key_.View().substr(8, 8);
    for (int i = 0; i < 8; ++i)
      iv[i] = static_cast<unsigned char>(preIv[i]) ^ static_cast<unsigned char>(privParams[i]);
    return Run(false, cipherText, iv);
  }
  PutBe32(iv, boots);
  PutBe32(iv + 4, time);
  std::memcpy(iv + 8, privParams.data(), kSaltLength);
  return Run(false, cipherText, iv);
}

}  // namespace rw::snmp::usm
