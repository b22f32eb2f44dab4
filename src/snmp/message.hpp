#pragma once
// SNMP messages: the PDU shared by both versions, the community message of SNMPv2c and the
// RFC 3412 message with USM security parameters of SNMPv3. Parsing yields views into the received
// datagram; only the bindings of an accepted answer are turned into owned VarBinds.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "snmp/snmp_client.hpp"

namespace rw::snmp {

inline constexpr std::uint8_t kPduGetRequest = 0xa0;
inline constexpr std::uint8_t kPduGetNextRequest = 0xa1;
inline constexpr std::uint8_t kPduResponse = 0xa2;
inline constexpr std::uint8_t kPduGetBulkRequest = 0xa5;
inline constexpr std::uint8_t kPduReport = 0xa8;

inline constexpr std::int64_t kSecurityModelUsm = 3;
// Largest message we accept; what a UDP datagram over IPv4 can carry.
inline constexpr std::int64_t kMaxMessageSize = 65507;

struct PduView {
  std::uint8_t type = 0;
  std::int64_t requestId = 0;
  std::int64_t errorStatus = 0;
  std::int64_t errorIndex = 0;
  std::string_view bindings;  // content of the binding list
};

// Appends a request PDU for `oids`, each with a Null value. A GetBulk request carries
// non-repeaters 0 and `maxRepetitions` where the other requests carry error status and index 0.
Status AppendRequestPdu(std::string& out, std::uint8_t pduType, std::int32_t requestId,
                        const std::vector<std::string>& oids, std::int32_t maxRepetitions = 0);
Result<PduView> ParsePdu(std::string_view pduTlv);

// Decodes the bindings of an accepted PDU into `out`, in order, replacing what it held: its elements
// are reused, names and all, so decoding answer after answer into one vector allocates no names
// once they have grown. Fails only when the list is not well framed (a binding that is not a
// sequence of a readable name and one value element); a value that cannot be read as its type
// becomes Undecodable and costs that binding alone.
Status DecodeVarBinds(std::string_view bindings, std::vector<VarBind>& out);
// Decodes one value element into a binding's type and value; never fails (exposed for tests).
void DecodeValue(std::uint8_t tag, std::string_view content, VarBind& vb);

// The first binding's name, for naming a report (empty when there is none or it is unreadable).
std::string FirstBindingName(std::string_view bindings);

// --- SNMPv2c ---
Result<std::string> EncodeV2cRequest(std::string_view community, std::uint8_t pduType, std::int32_t requestId,
                                     const std::vector<std::string>& oids, std::int32_t maxRepetitions = 0);
// The same into `out`, replacing its content and keeping its storage: a client encodes every
// request into one buffer.
Status EncodeV2cRequest(std::string& out, std::string_view community, std::uint8_t pduType, std::int32_t requestId,
                        const std::vector<std::string>& oids, std::int32_t maxRepetitions = 0);
struct V2cMessage {
  std::string_view community;
  PduView pdu;
};
Result<V2cMessage> ParseV2cMessage(std::string_view datagram);

// --- SNMPv3 ---
struct UsmParams {
  std::string_view engineId;
  std::int64_t boots = 0;
  std::int64_t time = 0;
  std::string_view userName;
  std::string_view authParams;
  std::string_view privParams;
};

struct V3Message {
  std::int64_t msgId = 0;
  std::int64_t maxSize = 0;
  std::uint8_t flags = 0;
  UsmParams usm;
  std::size_t authParamsOffset = 0;  // where authParams starts inside the datagram
  bool encrypted = false;
  std::string_view data;  // the encrypted octets, or the whole scoped PDU element
};
Result<V3Message> ParseV3Message(std::string_view datagram);

struct ScopedPduView {
  std::string_view contextEngineId;
  std::string_view contextName;
  PduView pdu;
};
// `scopedPdu` may carry trailing bytes (cipher padding) after the element.
Result<ScopedPduView> ParseScopedPdu(std::string_view scopedPdu);

// The scoped PDU of a request.
Result<std::string> EncodeScopedPdu(std::string_view contextEngineId, std::string_view contextName,
                                    std::uint8_t pduType, std::int32_t requestId, const std::vector<std::string>& oids,
                                    std::int32_t maxRepetitions = 0);

struct V3Outgoing {
  std::string message;
  std::size_t authParamsOffset = 0;  // where the zeroed digest placeholder starts
};
// `data` is the scoped PDU element in the clear, or the cipher text when `encrypted`.
V3Outgoing EncodeV3Message(std::int32_t msgId, std::uint8_t flags, const UsmParams& usm, std::size_t authLength,
                           std::string_view data, bool encrypted);

}  // namespace rw::snmp
