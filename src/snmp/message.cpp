/*
 * Converts between SNMP messages and BER bytes for both message versions. Reading works from the
 * outside in: a message parser unwraps the envelope, ParsePdu reads the numbers, and the binding
 * list stays encoded until DecodeVarBinds is called on it and hands each value to DecodeValue.
 * Parsed structures hold views into their input, so that buffer must outlive them, while decoded
 * bindings own their data. Both request forms share AppendRequestPdu; the v3 one passes through
 * EncodeScopedPdu and then EncodeV3Message. Digests and encryption are the caller's work, for
 * which the v3 functions report where the authentication field lies.
 */
#include "snmp/message.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <bit>
#include <cstring>

#include "snmp/ber.hpp"

namespace rw::snmp {
namespace {

// Returns the bare unexpected value, so one helper serves functions returning a Status and those
// returning any kind of Result.
std::unexpected<Error> Malformed(std::string_view detail) {
  return Fail(Error(fmt::format("malformed SNMP message: {}", detail)));
}

// Unwraps a reader result into `var`, or returns its error unchanged from the enclosing function
// (Expect's errors already name what was being read).
#define RW_TRY(var, expr)                     \
  auto var##_r = (expr);                      \
  if (!var##_r) return Fail(var##_r.error()); \
  auto& var = *var##_r

// DecodeInteger sees only content bytes and cannot say which field failed, so its error gets
// `what` as a prefix. The result spans 64 bits: a caller with a narrower range must check it
// itself.
Result<std::int64_t> ReadInteger(ber::Reader& r, std::string_view what) {
  RW_TRY(tlv, r.Expect(ber::kInteger, what));
  auto v = ber::DecodeInteger(tlv.content);
  if (!v) return Fail(WrapPrefix(v.error(), what));
  return *v;
}

// Needs at least four bytes and does not check. The casts make fmt print numbers instead of
// characters: bytes c0 a8 00 01 give 192.168.0.1.
std::string DottedIpv4(std::string_view b) {
  return fmt::format("{}.{}.{}.{}", static_cast<std::uint8_t>(b[0]), static_cast<std::uint8_t>(b[1]),
                     static_cast<std::uint8_t>(b[2]), static_cast<std::uint8_t>(b[3]));
}

// An Opaque may wrap a float or double (net-snmp's opaque special types): tag 0x9f 0x78/0x79.
bool ClaimsOpaqueFloat(std::string_view c) {
  // Looks at the two tag bytes alone, so it is also true for a float whose length is wrong.
  // DecodeValue relies on this to tell a broken float from ordinary Opaque bytes.
  return c.size() >= 2 && c[0] == '\x9f' && (c[1] == '\x78' || c[1] == '\x79');
}

// Matches the bytes by hand because the tag takes two bytes and ber::Reader accepts single-byte
// tags only. When it returns false, `vb` is untouched and the caller may still treat the content
// as something else.
bool DecodeOpaqueFloat(std::string_view c, VarBind& vb) {
  // Seven bytes are two of tag, one of length and four of value. For 9f 78 04 41 20 00 00 the loop
  // gathers 0x41200000, which is 10.0.
  if (c.size() == 7 && c[0] == '\x9f' && c[1] == '\x78' && c[2] == '\x04') {
    std::uint32_t bits = 0;
    // Most significant byte first. Without the cast a byte such as 0xc0 could be sign-extended and
    // overwrite the bits already gathered.
    for (int i = 3; i < 7; ++i) bits = (bits << 8) | static_cast<std::uint8_t>(c[i]);
    vb.Type = static_cast<std::uint8_t>(Asn1Type::OpaqueFloat);
    vb.Value = std::bit_cast<float>(bits);
    return true;
  }
  // The same layout with eight value bytes: 2 + 1 + 8 = 11.
  if (c.size() == 11 && c[0] == '\x9f' && c[1] == '\x79' && c[2] == '\x08') {
    std::uint64_t bits = 0;
    for (int i = 3; i < 11; ++i) bits = (bits << 8) | static_cast<std::uint8_t>(c[i]);
    vb.Type = static_cast<std::uint8_t>(Asn1Type::OpaqueDouble);
    vb.Value = std::bit_cast<double>(bits);
    return true;
  }
  return false;
}

// Copies the content, since the binding outlives the datagram it came from. Type is left alone, so
// it still shows the tag the device sent.
void MarkUndecodable(VarBind& vb, std::string_view content, std::string reason) {
  vb.Value = Undecodable{std::string(content), std::move(reason)};
}

}  // namespace

// The binding's element is well framed by the time we get here, so a value that does not fit its
// type is the device's fault in that one value, not in the answer: it is kept as Undecodable.
void DecodeValue(std::uint8_t tag, std::string_view content, VarBind& vb) {
  // Set before the switch so that a value that fails to decode keeps its tag. Only opaque floats
  // and the default case replace it.
  vb.Type = tag;
  switch (static_cast<Asn1Type>(tag)) {
    case Asn1Type::Integer: {
      auto v = ber::DecodeInteger(content);
      if (!v) return MarkUndecodable(vb, content, v.error().Text());
      vb.Value = *v;
      return;
    }
    case Asn1Type::OctetString:
      vb.Value = Bytes{std::string(content)};
      return;
    case Asn1Type::Null:
    case Asn1Type::NoSuchObject:
    case Asn1Type::NoSuchInstance:
    case Asn1Type::EndOfMibView:
      // These types carry no data, so the tag is the whole message; stray content is kept as
      // evidence instead of being dropped.
      if (!content.empty()) return MarkUndecodable(vb, content, fmt::format("{} with content", TypeName(tag)));
      vb.Value = std::monostate{};
      return;
    case Asn1Type::ObjectIdentifier: {
      std::string text;
      // A starting size, not a limit: ten content bytes reserve 34 characters, and the string
      // grows if the arcs need more.
      text.reserve(content.size() * 3 + 4);
      if (auto st = ber::AppendOidText(content, text); !st) return MarkUndecodable(vb, content, st.error().Text());
      vb.Value = std::move(text);
      return;
    }
    case Asn1Type::IPAddress:
      if (content.size() == 4) {
        vb.Value = DottedIpv4(content);
      } else if (content.size() == 16) {
        // inet_ntop reads 16 bytes whatever the view's length, so the size test above is its
        // precondition. INET6_ADDRSTRLEN has room for the longest text and its terminator, so the
        // call cannot run out of space.
        char text[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, content.data(), text, sizeof text);
        vb.Value = std::string(text);
      } else if (content.empty()) {
        // An address of no octets counts as an absent value, not as an undecodable one.
        vb.Value = std::monostate{};
      } else {
        MarkUndecodable(vb, content, fmt::format("IpAddress of {} octets", content.size()));
      }
      return;
    case Asn1Type::Counter32:
    case Asn1Type::Gauge32:
    case Asn1Type::TimeTicks:
    case Asn1Type::Uinteger32:
    case Asn1Type::Counter64: {
      // Only Counter64 may use 64 bits. A 32-bit type may still arrive in five bytes: 00 ff ff ff
      // ff decodes to 4294967295, the zero being the sign byte.
      auto v = ber::DecodeUnsigned(content, tag == static_cast<std::uint8_t>(Asn1Type::Counter64) ? 64 : 32);
      if (!v) return MarkUndecodable(vb, content, v.error().Text());
      vb.Value = *v;
      return;
    }
    case Asn1Type::Opaque:
      // The order matters: a good float is taken first, then a broken one is reported, and only
      // content that never claimed to be a float is kept as plain bytes.
      if (DecodeOpaqueFloat(content, vb)) return;
      if (ClaimsOpaqueFloat(content)) return MarkUndecodable(vb, content, "malformed opaque float or double");
      vb.Value = Bytes{std::string(content)};
      return;
    // The tag stored at the top is replaced here and the content dropped, so a reader of the
    // binding cannot tell which unsupported type was sent.
    default:
      // Boolean, BitString, NsapAddress and whatever else a device sends: reported, not decoded.
      vb.Type = static_cast<std::uint8_t>(Asn1Type::EndOfContents);
      vb.Value = std::monostate{};
      return;
  }
}

// `out` is meaningful only on success: an error returns before the final resize, leaving new
// bindings mixed with those of an earlier answer. A bad value does not fail the call, but bad
// framing or a bad name does.
Status DecodeVarBinds(std::string_view bindings, std::vector<VarBind>& out) {
  // The bindings already in `out` are overwritten in place: a caller that decodes answer after
  // answer into one vector reuses the names' storage instead of allocating a name per binding.
  if (out.empty()) {  // a new vector is sized once
    // A dry run that counts elements without opening them. It stops quietly at the first badly
    // framed one, because the real loop below meets the same element and reports it.
    std::size_t bound = 0;
    for (ber::Reader probe(bindings); !probe.Empty() && probe.Next(); ++bound) {
    }
    out.reserve(bound);
  }
  std::size_t count = 0;
  ber::Reader list(bindings);
  while (!list.Empty()) {
    RW_TRY(vbTlv, list.Expect(ber::kSequence, "variable binding"));
    ber::Reader inner(vbTlv.content);
    RW_TRY(name, inner.Expect(ber::kObjectIdentifier, "binding name"));
    RW_TRY(value, inner.Next());
    if (!inner.Empty()) return Malformed("trailing bytes in a variable binding");
    VarBind& vb = count < out.size() ? out[count] : out.emplace_back();
    ++count;
    // AppendOidText appends, so without this a reused slot would keep its old name in front of the
    // new one.
    vb.Name.clear();
    vb.Name.reserve(name.content.size() * 3 + 4);
    if (auto st = ber::AppendOidText(name.content, vb.Name); !st) return st;
    DecodeValue(value.tag, value.content, vb);
  }
  // Drops what a longer earlier answer left behind: with three old bindings and one new one, slot
  // 0 was overwritten and slots 1 and 2 go.
  out.resize(count);
  return {};
}

// Gives an empty string for an empty list or any element it cannot read. The value and the later
// bindings are not examined, so a name returned here does not mean the list is well formed.
std::string FirstBindingName(std::string_view bindings) {
  ber::Reader list(bindings);
  auto vb = list.Expect(ber::kSequence, "variable binding");
  if (!vb) return {};
  ber::Reader inner(vb->content);
  auto name = inner.Expect(ber::kObjectIdentifier, "binding name");
  std::string text;
  if (!name || !ber::AppendOidText(name->content, text)) return {};
  return text;
}

// Appends to whatever `out` already holds. If an OID cannot be encoded, the elements opened so far
// stay without their lengths, so the caller must discard `out`.
Status AppendRequestPdu(std::string& out, std::uint8_t pduType, std::int32_t requestId,
                        const std::vector<std::string>& oids, std::int32_t maxRepetitions) {
  ber::Writer w(out);
  const std::size_t pdu = w.Begin(pduType);
  w.Integer(requestId);
  w.Integer(0);  // error status; non-repeaters of a GetBulk
  // Error index, or the max-repetitions of a GetBulk. A GetBulk for 10 repetitions thus writes the
  // request ID, 0, 10; other types write 0 here whatever was passed.
  w.Integer(pduType == kPduGetBulkRequest ? maxRepetitions : 0);
  const std::size_t list = w.Begin(ber::kSequence);
  for (const std::string& oid : oids) {
    const std::size_t vb = w.Begin(ber::kSequence);
    if (auto st = w.Oid(oid); !st) return st;
    w.Null();
    w.End(vb);
  }
  // Inner elements close first: End inserts length bytes, so an outer length is final only when
  // everything inside has its own.
  w.End(list);
  w.End(pdu);
  return {};
}

Result<PduView> ParsePdu(std::string_view pduTlv) {
  ber::Reader outer(pduTlv);
  RW_TRY(tlv, outer.Next());
  if (!outer.Empty()) return Malformed("trailing bytes after the PDU");
  // The mask keeps the class bits and the constructed bit, so 0xa0 to 0xbf pass and a plain
  // sequence, 0x30, gives 0x20 and fails. Which PDU type is acceptable is for the caller to
  // decide.
  if ((tlv.tag & 0xe0) != 0xa0) return Malformed(fmt::format("tag 0x{:02x} is not a PDU", tlv.tag));
  PduView pdu;
  pdu.type = tlv.tag;
  ber::Reader r(tlv.content);
  RW_TRY(reqId, ReadInteger(r, "request ID"));
  RW_TRY(status, ReadInteger(r, "error status"));
  RW_TRY(index, ReadInteger(r, "error index"));
  RW_TRY(list, r.Expect(ber::kSequence, "binding list"));
  if (!r.Empty()) return Malformed("trailing bytes in the PDU");
  pdu.requestId = reqId;
  pdu.errorStatus = status;
  pdu.errorIndex = index;
  // Left encoded, so a caller can reject an answer by type or request ID before paying for the
  // bindings.
  pdu.bindings = list.content;
  return pdu;
}

Result<std::string> EncodeV2cRequest(std::string_view community, std::uint8_t pduType, std::int32_t requestId,
                                     const std::vector<std::string>& oids, std::int32_t maxRepetitions) {
  std::string out;
  if (auto st = EncodeV2cRequest(out, community, pduType, requestId, oids, maxRepetitions); !st) {
    return Fail(st.error());
  }
  return out;
}

// Clears `out` but lets a caller reuse one buffer for request after request, as Client does. After
// an error it holds an unfinished message that must not be sent.
Status EncodeV2cRequest(std::string& out, std::string_view community, std::uint8_t pduType, std::int32_t requestId,
                        const std::vector<std::string>& oids, std::int32_t maxRepetitions) {
  out.clear();
  out.reserve(64 + community.size() + oids.size() * 32);
  ber::Writer w(out);
  const std::size_t msg = w.Begin(ber::kSequence);
  w.Integer(kVersion2c);
  w.OctetString(community);
  // This call makes its own Writer on the same string. That works because a Writer holds nothing
  // but the reference, and `msg` is closed only after the PDU is complete.
  if (auto st = AppendRequestPdu(out, pduType, requestId, oids, maxRepetitions); !st) return st;
  w.End(msg);
  return {};
}

Result<V2cMessage> ParseV2cMessage(std::string_view datagram) {
  ber::Reader top(datagram);
  RW_TRY(msg, top.Expect(ber::kSequence, "message"));
  if (!top.Empty()) return Malformed("trailing bytes after the message");
  ber::Reader r(msg.content);
  RW_TRY(version, ReadInteger(r, "version"));
  if (version != kVersion2c) return Malformed(fmt::format("version {} in an SNMPv2c answer", version));
  RW_TRY(community, r.Expect(ber::kOctetString, "community"));
  // Everything after the community goes to ParsePdu, whose check for trailing bytes therefore
  // covers the end of the message too.
  std::string_view rest = msg.content.substr(r.Offset());
  RW_TRY(pdu, ParsePdu(rest));
  return V2cMessage{community.content, pdu};
}

// Checks structure only: it neither verifies the digest nor decrypts, and returns what the caller
// needs for both.
Result<V3Message> ParseV3Message(std::string_view datagram) {
  ber::Reader top(datagram);
  RW_TRY(msg, top.Expect(ber::kSequence, "message"));
  if (!top.Empty()) return Malformed("trailing bytes after the message");
  ber::Reader r(msg.content);
  RW_TRY(version, ReadInteger(r, "version"));
  if (version != kVersion3) return Malformed(fmt::format("version {} in an SNMPv3 answer", version));

  V3Message out;
  RW_TRY(global, r.Expect(ber::kSequence, "header data"));
  ber::Reader g(global.content);
  RW_TRY(msgId, ReadInteger(g, "message ID"));
  RW_TRY(maxSize, ReadInteger(g, "maximum message size"));
  RW_TRY(flags, g.Expect(ber::kOctetString, "message flags"));
  RW_TRY(model, ReadInteger(g, "security model"));
  if (!g.Empty()) return Malformed("trailing bytes in the header data");
  // Must come before the flags are read below, since indexing an empty view is undefined.
  if (flags.content.size() != 1) return Malformed("message flags not one octet");
  if (model != kSecurityModelUsm) return Malformed(fmt::format("security model {}", model));
  out.msgId = msgId;
  out.maxSize = maxSize;
  out.flags = static_cast<std::uint8_t>(flags.content[0]);

  RW_TRY(secParams, r.Expect(ber::kOctetString, "security parameters"));
  ber::Reader sp(secParams.content);
  RW_TRY(usm, sp.Expect(ber::kSequence, "USM parameters"));
  if (!sp.Empty()) return Malformed("trailing bytes after the USM parameters");
  ber::Reader u(usm.content);
  RW_TRY(engineId, u.Expect(ber::kOctetString, "engine ID"));
  RW_TRY(boots, ReadInteger(u, "engine boots"));
  RW_TRY(time, ReadInteger(u, "engine time"));
  RW_TRY(user, u.Expect(ber::kOctetString, "user name"));
  RW_TRY(auth, u.Expect(ber::kOctetString, "authentication parameters"));
  RW_TRY(priv, u.Expect(ber::kOctetString, "privacy parameters"));
  if (!u.Empty()) return Malformed("trailing bytes in the USM parameters");
  out.usm = UsmParams{engineId.content, boots, time, user.content, auth.content, priv.content};
  // Valid because the readers return views into `datagram` itself, so both pointers belong to one
  // buffer. The offset counts from the first byte of the message, not of the USM parameters.
  out.authParamsOffset = static_cast<std::size_t>(auth.content.data() - datagram.data());

  RW_TRY(data, r.Next());
  if (!r.Empty()) return Malformed("trailing bytes after the scoped PDU");
  // The tag alone decides here; the message flags are not consulted. Ciphertext is passed on
  // without its octet string header, whereas a plain scoped PDU keeps its sequence header because
  // ParseScopedPdu expects to read it.
  if (data.tag == ber::kOctetString) {
    out.encrypted = true;
    out.data = data.content;
  } else if (data.tag == ber::kSequence) {
    out.data = data.whole;
  } else {
    return Malformed(fmt::format("tag 0x{:02x} where the scoped PDU belongs", data.tag));
  }
  return out;
}

Result<ScopedPduView> ParseScopedPdu(std::string_view scopedPdu) {
  // Decryption leaves the cipher's padding after the element; only the element itself counts.
  ber::Reader top(scopedPdu);
  RW_TRY(seq, top.Expect(ber::kSequence, "scoped PDU"));
  ber::Reader r(seq.content);
  RW_TRY(engine, r.Expect(ber::kOctetString, "context engine ID"));
  RW_TRY(name, r.Expect(ber::kOctetString, "context name"));
  // Padding is tolerated only outside the sequence: inside it, ParsePdu gets the whole remainder
  // and rejects anything after the PDU.
  RW_TRY(pdu, ParsePdu(seq.content.substr(r.Offset())));
  return ScopedPduView{engine.content, name.content, pdu};
}

// The result is a complete sequence, ready to go into EncodeV3Message as it is or to be encrypted
// first.
Result<std::string> EncodeScopedPdu(std::string_view contextEngineId, std::string_view contextName,
                                    std::uint8_t pduType, std::int32_t requestId, const std::vector<std::string>& oids,
                                    std::int32_t maxRepetitions) {
  std::string out;
  out.reserve(64 + contextEngineId.size() + oids.size() * 32);
  ber::Writer w(out);
  const std::size_t seq = w.Begin(ber::kSequence);
  w.OctetString(contextEngineId);
  w.OctetString(contextName);
  if (auto st = AppendRequestPdu(out, pduType, requestId, oids, maxRepetitions); !st) return Fail(st.error());
  w.End(seq);
  return out;
}

// Builds from the inside out, USM parameters, then body, then message, so that each length is
// known when its header is written and the place of the authentication field can be summed up on
// the way. `encrypted` only chooses how `data` is wrapped; it must already be ciphertext, and
// `flags` is sent as given.
V3Outgoing EncodeV3Message(std::int32_t msgId, std::uint8_t flags, const UsmParams& usm, std::size_t authLength,
                           std::string_view data, bool encrypted) {
  std::string usmContent;
  usmContent.reserve(64 + usm.engineId.size() + usm.userName.size() + authLength);
  ber::Writer u(usmContent);
  u.OctetString(usm.engineId);
  u.Integer(usm.boots);
  u.Integer(usm.time);
  u.OctetString(usm.userName);
  u.Header(ber::kOctetString, authLength);
  // Taken after the header, so it points at the first value byte. The field is filled with
  // `authLength` zeros for the caller to overwrite; a length of 0 leaves an empty string.
  const std::size_t authInUsm = usmContent.size();
  usmContent.append(authLength, '\0');
  u.OctetString(usm.privParams);

  std::string body;
  body.reserve(usmContent.size() + data.size() + 48);
  ber::Writer b(body);
  b.Integer(kVersion3);
  const std::size_t global = b.Begin(ber::kSequence);
  b.Integer(msgId);
  b.Integer(kMaxMessageSize);
  b.OctetString(std::string_view(reinterpret_cast<const char*>(&flags), 1));
  b.Integer(kSecurityModelUsm);
  b.End(global);
  // The USM sequence sits inside an octet string, whose length must include the sequence's own
  // header: 50 bytes of content with a 2-byte header make 52 here and 50 on the next line.
  b.Header(ber::kOctetString, ber::HeaderSize(usmContent.size()) + usmContent.size());
  b.Header(ber::kSequence, usmContent.size());
  // Must be computed between writing the headers and appending the content, when body.size() is
  // exactly where the USM content will start.
  std::size_t authOffset = body.size() + authInUsm;
  body.append(usmContent);
  if (encrypted) {
    b.OctetString(data);
  } else {
    b.Raw(data);
  }

  V3Outgoing out;
  out.message.reserve(body.size() + 6);
  ber::Writer m(out.message);
  m.Header(ber::kSequence, body.size());
  // Read before the body is appended, when the message holds just its header. With the USM content
  // at 26 in the body, the field at 20 within it and a 3-byte header, the offset is 49.
  out.authParamsOffset = authOffset + out.message.size();
  out.message.append(body);
  return out;
}

}  // namespace rw::snmp
