#pragma once
// What the fetchers and pollers need of an SNMP client: the connection to one device's agent.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "core/secret.hpp"

namespace rw::snmp {

// BER tags of SNMP values as the client reports them in VarBind::Type.
enum class Asn1Type : std::uint8_t {
  EndOfContents = 0x00,  // also every tag the client does not decode
  Boolean = 0x01,
  Integer = 0x02,
  BitString = 0x03,
  OctetString = 0x04,
  Null = 0x05,
  ObjectIdentifier = 0x06,
  ObjectDescription = 0x07,
  IPAddress = 0x40,
  Counter32 = 0x41,
  Gauge32 = 0x42,
  TimeTicks = 0x43,
  Opaque = 0x44,
  NsapAddress = 0x45,
  Counter64 = 0x46,
  Uinteger32 = 0x47,
  OpaqueFloat = 0x78,
  OpaqueDouble = 0x79,
  NoSuchObject = 0x80,
  NoSuchInstance = 0x81,
  EndOfMibView = 0x82,
};

// The name a type code prints as ("Integer", "NoSuchObject", ...); codes without a name print
// as "Unknown(N)" with N in decimal.
std::string TypeName(std::uint8_t code);

// Raw octets (OctetString, Opaque, an IpAddress not turned into text).
struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};

// A value inside a well-framed binding that cannot be read as its type (a Gauge32 of five octets,
// an IpAddress of seven): the binding keeps its name and type code, so the answer still counts and
// only this one value is lost.
struct Undecodable {
  std::string content;  // the value's octets as received
  std::string reason;
  bool operator==(const Undecodable&) const = default;
};

// The value as the client decoded it; its shape depends on the type code.
using VarBindValue =
    std::variant<std::monostate, std::int64_t, std::uint64_t, Bytes, std::string, float, double, bool, Undecodable>;

struct VarBind {
  std::string Name;  // dotted OID with a leading dot
  std::uint8_t Type = 0;
  VarBindValue Value;
};

struct SnmpResponse {
  std::uint8_t ErrorStatus = 0;
  std::vector<VarBind> Variables;
};

// Recognised in the error of an answer that cannot be used (a walk whose names stop increasing);
// the error keeps its own text. Fetchers mark the tables they cannot lay out with sentinels of
// their own.
inline constexpr Sentinel ErrMalformedAnswer{"malformed answer"};

// Called with each walked binding in turn; the binding is the callee's to keep (it may move from
// it), so a caller that collects the walk takes the bindings over instead of copying them.
using WalkFunc = std::function<Status(VarBind&)>;

class SnmpClient {
 public:
  virtual ~SnmpClient() = default;
  virtual Status Connect() = 0;
  virtual Result<SnmpResponse> Get(const std::vector<std::string>& oids) = 0;
  virtual Status Walk(std::string_view root, const WalkFunc& fn) = 0;
  // From now on a request ends as soon as `token` is stopped, in the middle of its wait, with an
  // error recognised as ErrCancelled (core/context.hpp), and so does every request after that.
  // Without a token a request runs until its answer or its last time-out.
  virtual void CancelWith(std::stop_token token) { static_cast<void>(token); }
};

// The authentication and privacy protocols; their names are in snmp/security_names.hpp.
enum class AuthProtocol : std::uint8_t { NoAuth = 1, MD5 = 2, SHA = 3, SHA224 = 4, SHA256 = 5, SHA384 = 6, SHA512 = 7 };
enum class PrivProtocol : std::uint8_t {
  NoPriv = 1,
  DES = 2,
  AES = 3,
  AES192 = 4,
  AES256 = 5,
  AES192C = 6,
  AES256C = 7
};

// Every request carries at most this many OIDs: the getter cuts its batches to it and the pollers
// configure their clients with it.
inline constexpr std::size_t kMaxOidsPerRequest = 50;
// The agent's UDP port when an address names none.
inline constexpr std::uint16_t kDefaultPort = 161;
// The most retries a request may be given: each costs up to one more time-out, so a silent device
// holds its poller for (retries + 1) time-outs per request.
inline constexpr std::int32_t kMaxRetries = 10;

// SNMP message version numbers.
inline constexpr std::uint8_t kVersion2c = 1;
inline constexpr std::uint8_t kVersion3 = 3;

// SNMPv3 message flags (RFC 3412).
inline constexpr std::uint8_t kFlagAuth = 0x01;
inline constexpr std::uint8_t kFlagPriv = 0x02;
inline constexpr std::uint8_t kFlagReportable = 0x04;

struct ClientSettings {
  std::string target;  // host name or IPv4 address, resolved once by Connect
  std::uint16_t Port = kDefaultPort;
  std::uint8_t Version = kVersion2c;
  std::chrono::nanoseconds Timeout{0};  // of each attempt
  // How often a request without an answer within the time-out is sent again (0 to kMaxRetries).
  std::int32_t retries = 0;
  std::size_t maxOids = kMaxOidsPerRequest;
  // 0: walks step with GetNext; N > 0: with GetBulk of N repetitions, delivering the same bindings.
  std::int32_t maxRepetitions = 0;
  std::string Community;  // SNMPv2c
  // SNMPv3 (user-based security model)
  std::uint8_t msgFlags = 0;
  std::string userName;
  AuthProtocol auth = AuthProtocol::NoAuth;
  Secret authPassphrase;
  PrivProtocol priv = PrivProtocol::NoPriv;
  Secret privPassphrase;
};

std::unique_ptr<SnmpClient> NewClient(ClientSettings settings);

}  // namespace rw::snmp
