/*
 * Turns pass phrases into per-engine keys, and uses those keys to sign, check, encrypt and decrypt
 * messages. A pass phrase goes through PasswordToKey and then LocalizeKey, or LocalizePrivKey when
 * a cipher needs a key of a set length. The results key an Authenticator and a Cipher, whose Init
 * must succeed before they do any work. Both can then serve many messages, but the Authenticator
 * carries one running state and so takes one message at a time.
 */
#include "snmp/usm.hpp"

#include <fmt/format.h>
#include <nettle/cbc.h>
#include <nettle/cfb.h>
#include <nettle/hmac.h>
#include <nettle/memops.h>
#include <nettle/nettle-meta.h>

#include <algorithm>
#include <cstring>

#include "snmp/security_names.hpp"

namespace rw::snmp::usm {
namespace {

// Nettle's descriptors are constants of the library: no start-up, no providers, nothing mapped
// beyond the code itself.
const nettle_hash* Hasher(AuthProtocol p) {
  // The null for NoAuth or an unlisted code is the signal callers test for before they touch a
  // digest.
  switch (p) {
    case AuthProtocol::MD5:
      return &nettle_md5;
    case AuthProtocol::SHA:
      return &nettle_sha1;
    case AuthProtocol::SHA224:
      return &nettle_sha224;
    case AuthProtocol::SHA256:
      return &nettle_sha256;
    case AuthProtocol::SHA384:
      return &nettle_sha384;
    case AuthProtocol::SHA512:
      return &nettle_sha512;
    default:
      return nullptr;
  }
}

// Returning std::unexpected lets the same helper end functions that return Status and functions
// that return a Result.
std::unexpected<Error> CryptoFailure(std::string_view what) {
  return Fail(Error(fmt::format("crypto failure: {}", what)));
}

// Clears the value on each way out of a scope, early returns included. The size is that of the
// whole T, so a union is wiped whichever member was in use. T must need no destruction of its own,
// because its bytes are overwritten first.
template <typename T>
struct Wiped {
  T value{};
  ~Wiped() { WipeSecret(&value, sizeof value); }
};

// The parts are hashed as one continuous stream with no separators, which gives the digest of
// their concatenation without building that string in memory.
Secret Hash(const nettle_hash& hash, std::initializer_list<std::string_view> parts) {
  Wiped<HashState> state;
  hash.init(&state.value);
  for (std::string_view part : parts) {
    hash.update(&state.value, part.size(), reinterpret_cast<const std::uint8_t*>(part.data()));
  }
  std::string out(hash.digest_size, '\0');
  hash.digest(&state.value, out.size(), reinterpret_cast<std::uint8_t*>(out.data()));
  return Secret(std::move(out));
}

// Writes the highest octet first whatever the host's byte order: 0x01020304 becomes 01 02 03 04.
// The caller provides room for four octets at p.
void PutBe32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// The cipher text of one message with the salt that becomes its privacy parameters.
Result<Cipher::Encrypted> Sealed(Result<std::string> cipherText, const unsigned char (&salt)[kSaltLength]) {
  // Taking the Result of Run directly lets both branches of Encrypt pass a cipher failure on from
  // here.
  if (!cipherText) return Fail(cipherText.error());
  // The salt's length is given explicitly because a zero octet in it would otherwise end the
  // string early.
  return Cipher::Encrypted{std::move(*cipherText), std::string(reinterpret_cast<const char*>(salt), kSaltLength)};
}

}  // namespace

// A protocol exists when it has a name to be configured by.
bool IsKnown(AuthProtocol p) noexcept { return !Name(p).empty(); }
bool IsKnown(PrivProtocol p) noexcept { return !Name(p).empty(); }

// Each length is shorter than the full digest, for example 12 of SHA-1's 20 octets. NoAuth and
// unlisted codes give 0.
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
    case AuthProtocol::SHA512:
      return 48;  // usmHMAC384SHA512AuthProtocol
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
    // Zero marks a code without a cipher; CheckAvailable and Cipher::Init both test for it.
    default:
      return 0;
  }
}

// NoAuth and NoPriv pass although they have no digest or key length. The two protocols are judged
// separately, so their combination is not checked here.
Status CheckAvailable(AuthProtocol auth, PrivProtocol priv) {
  if (auth != AuthProtocol::NoAuth && Hasher(auth) == nullptr) return CryptoFailure("unknown authentication protocol");
  if (priv != PrivProtocol::NoPriv && PrivKeyLength(priv) == 0) return CryptoFailure("unknown privacy protocol");
  return {};
}

Result<Secret> PasswordToKey(AuthProtocol auth, std::string_view passphrase) {
  const nettle_hash* hash = Hasher(auth);
  if (hash == nullptr) return CryptoFailure("digest unavailable");
  // An empty phrase must stop here, since its size is the divisor below.
  if (passphrase.empty()) return Fail(Error("empty pass phrase"));
  constexpr std::size_t kTotal = 1 << 20;
  // Feed the repeated pass phrase in large blocks; the block length is a multiple of the pass
  // phrase length so every block starts at the pass phrase's first byte.
  std::string block;
  // A 10-octet phrase is repeated 409 times into a 4090-octet block. One longer than 4096 octets
  // would give 0 repeats, so the minimum of 1 makes the block the phrase itself.
  const std::size_t reps = std::max<std::size_t>(1, 4096 / passphrase.size());
  block.reserve(reps * passphrase.size());
  for (std::size_t i = 0; i < reps; ++i) block.append(passphrase);
  Wiped<HashState> state;
  hash->init(&state.value);
  std::size_t done = 0;
  while (done < kTotal) {
    // The last update is cut to end exactly at kTotal: with 4090-octet blocks, 256 full ones leave
    // 1536 octets to hash.
    const std::size_t n = std::min(block.size(), kTotal - done);
    hash->update(&state.value, n, reinterpret_cast<const std::uint8_t*>(block.data()));
    done += n;
  }
  // The block holds the pass phrase in clear, so it is overwritten before its memory is released.
  WipeSecret(block.data(), block.size());
  std::string ku(hash->digest_size, '\0');
  hash->digest(&state.value, ku.size(), reinterpret_cast<std::uint8_t*>(ku.data()));
  return Secret(std::move(ku));
}

Result<Secret> LocalizeKey(AuthProtocol auth, std::string_view ku, std::string_view engineId) {
  const nettle_hash* hash = Hasher(auth);
  if (hash == nullptr) return CryptoFailure("digest unavailable");
  // With the engine ID hashed between two copies of Ku, one pass phrase gives a different key for
  // each engine.
  return Hash(*hash, {ku, engineId, ku});
}

Result<Secret> LocalizePrivKey(AuthProtocol auth, PrivProtocol priv, std::string_view privKu,
                               std::string_view engineId) {
  auto kul = LocalizeKey(auth, privKu, engineId);
  if (!kul) return kul;
  // A code without a key length gives 0 here and an empty key in the end, which Cipher::Init
  // refuses.
  const std::size_t need = PrivKeyLength(priv);
  // Each round adds one localised key's length: reserved at once, the buffer never moves, so no
  // unwiped copy of the key is freed on the way.
  std::string key;
  key.reserve(need + kul->Size());
  key.assign(kul->Reveal());
  // AES192 with SHA starts from 20 octets, so one round makes 40 and the cut below leaves 24.
  // SHA256 starts with 32 octets, enough for any cipher here, and skips the loop.
  while (key.size() < need) {
    if (priv == PrivProtocol::AES192C || priv == PrivProtocol::AES256C) {
      // Reeder: the key so far is taken as a pass phrase, hashed and localised again.
      auto ku2 = PasswordToKey(auth, key);
      if (!ku2) return ku2;
      auto kul2 = LocalizeKey(auth, ku2->Reveal(), engineId);
      if (!kul2) return kul2;
      key.append(kul2->Reveal());
    } else {
      // Blumenthal: append the digest of the key so far.
      const Secret more = Hash(*Hasher(auth), {key});
      key.append(more.Reveal());
    }
  }
  // Shrinking a string leaves the old octets in its buffer, so the surplus key material is wiped
  // before the resize.
  WipeSecret(key.data() + need, key.size() - need);
  key.resize(need);
  return Secret(std::move(key));
}

// --- Authenticator ---

Authenticator::~Authenticator() { WipeSecret(&keyed_, sizeof keyed_); }

Status Authenticator::Init(AuthProtocol auth, std::string_view localizedKey) {
  // Assigned before the check, so after a failed Init hash_ is null and both Sign and Verify
  // refuse to work.
  hash_ = Hasher(auth);
  if (hash_ == nullptr) return CryptoFailure("HMAC digest unavailable");
  // Nettle keeps hashes of the padded key and not a pointer to it, so localizedKey need not
  // outlive this call.
  hmac_set_key(&keyed_.outer, &keyed_.inner, &keyed_.state, hash_, localizedKey.size(),
               reinterpret_cast<const std::uint8_t*>(localizedKey.data()));
  macLength_ = MacLength(auth);
  return {};
}

// The state starts from the keyed inner hash; hmac_digest leaves it there again for the next message.
void Authenticator::Digest(std::string_view message, std::uint8_t* out) {
  hmac_update(&keyed_.state, hash_, message.size(), reinterpret_cast<const std::uint8_t*>(message.data()));
  hmac_digest(&keyed_.outer, &keyed_.inner, &keyed_.state, hash_, macLength_, out);
}

Status Authenticator::Sign(std::string& message, std::size_t offset) {
  if (hash_ == nullptr || offset + macLength_ > message.size()) return CryptoFailure("HMAC not ready");
  // The digest covers the whole message with its own field set to zero; Verify restores the same
  // octets before it compares.
  std::memset(message.data() + offset, 0, macLength_);
  std::uint8_t mac[SHA512_DIGEST_SIZE];
  Digest(message, mac);
  std::memcpy(message.data() + offset, mac, macLength_);
  return {};
}

bool Authenticator::Verify(std::string_view message, std::size_t offset) {
  if (hash_ == nullptr || offset + macLength_ > message.size()) return false;
  // The zeroing is done on a copy, because the received digest in message is still needed for the
  // comparison. The copy is a member so that its buffer can be reused for the next message.
  scratch_.assign(message);
  std::memset(scratch_.data() + offset, 0, macLength_);
  std::uint8_t mac[SHA512_DIGEST_SIZE];
  Digest(scratch_, mac);
  // memeql_sec takes the same time wherever the octets differ, so timing does not show how much of
  // a wrong digest matched.
  return memeql_sec(mac, message.data() + offset, macLength_) != 0;
}

// --- Cipher ---

Cipher::~Cipher() { WipeSecret(&keys_, sizeof keys_); }

Status Cipher::Init(PrivProtocol priv, Secret localizedKey) {
  if (PrivKeyLength(priv) == 0) return CryptoFailure("unknown privacy protocol");
  // Nettle's set-key functions take no length and read a fixed number of octets, 32 for AES-256,
  // so a short key has to be refused first.
  if (localizedKey.Size() < PrivKeyLength(priv)) return CryptoFailure("privacy key too short");
  const auto* key = reinterpret_cast<const std::uint8_t*>(localizedKey.Reveal().data());
  switch (priv) {
    case PrivProtocol::DES:
      // A weak key is reported but usable; the agent chose it from the pass phrase as we did.
      des_set_key(&keys_.des, key);
      break;
    case PrivProtocol::AES:
      aes128_set_encrypt_key(&keys_.aes128, key);
      break;
    case PrivProtocol::AES192:
    case PrivProtocol::AES192C:
      aes192_set_encrypt_key(&keys_.aes192, key);
      break;
    // Only the two AES-256 variants can get here, as the length check above has turned away codes
    // without a cipher.
    default:
      aes256_set_encrypt_key(&keys_.aes256, key);
      break;
  }
  // Set after both checks, so a failed Init leaves the cipher as it was. The key is moved last
  // because the pointer used in the switch refers to its octets.
  priv_ = priv;
  key_ = std::move(localizedKey);
  return {};
}

// CFB runs the block cipher forwards in both directions, so AES needs only the encryption key.
Result<std::string> Cipher::Run(Direction direction, std::string_view in, std::uint8_t* iv) {
  // Both modes give output as long as the input. They also update iv in place, so each call needs
  // a freshly built one.
  std::string out(in.size(), '\0');
  auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
  const auto* src = reinterpret_cast<const std::uint8_t*>(in.data());
  nettle_cipher_func* aes = nullptr;
  switch (priv_) {
    case PrivProtocol::DES:
      if (direction == Direction::Encrypt) {
        // CBC handles whole blocks only; Encrypt pads its input and Decrypt checks the length
        // before coming here.
        cbc_encrypt(&keys_.des, reinterpret_cast<nettle_cipher_func*>(des_encrypt), DES_BLOCK_SIZE, iv, in.size(), dst,
                    src);
      } else {
        cbc_decrypt(&keys_.des, reinterpret_cast<nettle_cipher_func*>(des_decrypt), DES_BLOCK_SIZE, iv, in.size(), dst,
                    src);
      }
      return out;
    case PrivProtocol::AES:
      aes = reinterpret_cast<nettle_cipher_func*>(aes128_encrypt);
      break;
    case PrivProtocol::AES192:
    case PrivProtocol::AES192C:
      aes = reinterpret_cast<nettle_cipher_func*>(aes192_encrypt);
      break;
    case PrivProtocol::AES256:
    case PrivProtocol::AES256C:
      aes = reinterpret_cast<nettle_cipher_func*>(aes256_encrypt);
      break;
    default:
      return CryptoFailure("cipher not ready");
  }
  if (direction == Direction::Encrypt) {
    // A union shares its address with its members, so &keys_ suits whichever AES context Init
    // filled. CFB accepts any length, so nothing is padded.
    cfb_encrypt(&keys_, aes, AES_BLOCK_SIZE, iv, in.size(), dst, src);
  } else {
    cfb_decrypt(&keys_, aes, AES_BLOCK_SIZE, iv, in.size(), dst, src);
  }
  return out;
}

Result<Cipher::Encrypted> Cipher::Encrypt(std::string_view plain, std::uint32_t boots, std::uint32_t time,
                                          std::uint64_t salt) {
  if (priv_ == PrivProtocol::NoPriv) return CryptoFailure("cipher not ready");
  std::uint8_t iv[16];
  unsigned char saltBytes[kSaltLength];
  if (priv_ == PrivProtocol::DES) {
    // RFC 3414 8.1.1.1: salt = boots || counter; IV = pre-IV xor salt; whole blocks only.
    PutBe32(saltBytes, boots);
    // DES carries only the low 32 bits of the salt: 0x100000002 is sent as counter 2.
    PutBe32(saltBytes + 4, static_cast<std::uint32_t>(salt));
    // Octets 8 to 15 are there because Init demanded 16 for DES.
    const std::string_view preIv = key_.Reveal().substr(8, 8);
    for (int i = 0; i < 8; ++i) iv[i] = static_cast<std::uint8_t>(preIv[i]) ^ saltBytes[i];
    std::string padded(plain);
    // Rounds up to a multiple of 8: 13 octets become 16, while 16 stay 16. Decrypt does not strip
    // these zeros, so its result can be up to 7 octets longer than the original.
    padded.resize((plain.size() + 7) / 8 * 8, '\0');
    return Sealed(Run(Direction::Encrypt, padded, iv), saltBytes);
  }
  // RFC 3826 3.1.2.1: IV = boots || time || salt.
  PutBe32(saltBytes, static_cast<std::uint32_t>(salt >> 32));
  PutBe32(saltBytes + 4, static_cast<std::uint32_t>(salt));
  // The receiver rebuilds this IV from the message, and only the salt travels in the privacy
  // parameters. The boots and time given here must therefore equal those in the message header.
  PutBe32(iv, boots);
  PutBe32(iv + 4, time);
  std::memcpy(iv + 8, saltBytes, kSaltLength);
  return Sealed(Run(Direction::Encrypt, plain, iv), saltBytes);
}

Result<std::string> Cipher::Decrypt(std::string_view cipherText, std::uint32_t boots, std::uint32_t time,
                                    std::string_view privParams) {
  if (priv_ == PrivProtocol::NoPriv) return CryptoFailure("cipher not ready");
  // The code below reads exactly eight octets of salt, in the DES loop as in the AES copy.
  if (privParams.size() != kSaltLength) return Fail(Error("decryption error: privacy parameters not 8 octets"));
  std::uint8_t iv[16];
  if (priv_ == PrivProtocol::DES) {
    if (cipherText.size() % 8 != 0) return Fail(Error("decryption error: cipher text not whole DES blocks"));
    const std::string_view preIv = key_.Reveal().substr(8, 8);
    for (int i = 0; i < 8; ++i) iv[i] = static_cast<std::uint8_t>(preIv[i]) ^ static_cast<std::uint8_t>(privParams[i]);
    return Run(Direction::Decrypt, cipherText, iv);
  }
  // These must be the sender's values from the received message, not our own estimate of the
  // engine's time.
  PutBe32(iv, boots);
  PutBe32(iv + 4, time);
  std::memcpy(iv + 8, privParams.data(), kSaltLength);
  // Neither mode notices a wrong key or IV: the call still succeeds and returns meaningless
  // octets, so the caller has to validate what it parses.
  return Run(Direction::Decrypt, cipherText, iv);
}

}  // namespace rw::snmp::usm
