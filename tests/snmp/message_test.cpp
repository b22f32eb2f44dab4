/*
 * Pins the SNMP codec down without a network: requests are compared octet for octet with fixed
 * hex, answers are built by V2cResponse or written as hex and then read back. Reading a v2c answer
 * takes two steps: ParseV2cMessage checks the outer frame and yields the PDU, then DecodeVarBinds
 * turns its binding list into VarBinds. Faults are graded to match: a broken frame or binding
 * refuses the whole input, while a well-framed value that does not fit its type spoils only
 * itself. The v3 cases send an encoded message back through the parser.
 */
#include "snmp/message.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/scripted_agent.hpp"

namespace rw::snmp {
namespace {

using testing::Hex;
using testing::RawBinding;
using testing::Unhex;
using testing::V2cResponse;

// The two names differ in their leading dot, yet both must encode the same way: 1.3 folds into one
// octet, 1*40+3 = 43 = 0x2b, and the remaining arcs follow. Each name is paired with a Null value
// (0500), as a request carries no values.
TEST(Message, V2cGetRequestBytes) {
  auto msg = EncodeV2cRequest("public", kPduGetRequest, 1, {"1.3.6.1.2.1.1.1.0", ".1.3.6.1.2.1.1.5.0"});
  ASSERT_TRUE(msg);
  EXPECT_EQ(Hex(*msg),
            "303402010104067075626c6963a027020101020100020100301c300c06082b060102010101000500300c06082b0601020101050005"
            "00");
  // One arc that is not a number fails the whole encoding, so no request goes out with a name
  // missing.
  EXPECT_FALSE(EncodeV2cRequest("public", kPduGetRequest, 1, {"1.3.x"}));
}

// Non-repeaters 0 and max-repetitions 25 where a GetNext carries error status and index.
TEST(Message, V2cGetBulkRequestBytes) {
  auto msg = EncodeV2cRequest("public", kPduGetBulkRequest, 1, {"1.3.6.1.2.1.2.2"}, 25);
  ASSERT_TRUE(msg);
  EXPECT_EQ(Hex(*msg), "302502010104067075626c6963a518020101020100020119300d300b06072b0601020102020500");
}

// Here `tag` is what goes on the wire and `wantType` what the binding must report; they differ for
// an Opaque float (0x44 in, 0x78 out) and for types that are not decoded (0x00 out). The table of
// undecodable values leaves `want` as {}, and its loop does not read it.
struct ValueCase {
  const char* what;
  std::uint8_t tag;
  std::string content;
  std::uint8_t wantType;
  VarBindValue want;
};

TEST(Message, ValuesDecodeIntoTheBindingModel) {
  // Integers are big-endian two's complement, so fb is 251-256 = -5, and an unsigned value with
  // its top bit set needs a leading zero octet: Counter32 00ffffffff has five octets and still
  // fits 32 bits. OID arcs carry seven bits an octet: 81 c9 16 is 1*16384 + 73*128 + 22 = 25750. A
  // float inside an Opaque sits behind its own header, 9f 78 04, and 3fc00000 is 1.5.
  const ValueCase cases[] = {
      {"Integer", 0x02, Unhex("fb"), 0x02, std::int64_t{-5}},
      {"OctetString", 0x04, "eth0", 0x04, Bytes{"eth0"}},
      {"empty OctetString", 0x04, "", 0x04, Bytes{""}},
      {"Null", 0x05, "", 0x05, std::monostate{}},
      {"ObjectIdentifier", 0x06, Unhex("2b0601040181c9160302"), 0x06, std::string(".1.3.6.1.4.1.25750.3.2")},
      {"IpAddress", 0x40, Unhex("0a000001"), 0x40, std::string("10.0.0.1")},
      {"IpAddress v6", 0x40, Unhex("fe800000000000000000000000000001"), 0x40, std::string("fe80::1")},
      {"IpAddress empty", 0x40, "", 0x40, std::monostate{}},
      {"Counter32", 0x41, Unhex("00ffffffff"), 0x41, std::uint64_t{4294967295u}},
      {"Gauge32", 0x42, Unhex("3b9aca00"), 0x42, std::uint64_t{1000000000}},
      {"TimeTicks", 0x43, Unhex("64"), 0x43, std::uint64_t{100}},
      {"Counter64", 0x46, Unhex("00ffffffffffffffff"), 0x46, std::uint64_t{18446744073709551615u}},
      {"Uinteger32", 0x47, Unhex("07"), 0x47, std::uint64_t{7}},
      {"Opaque float", 0x44, Unhex("9f78043fc00000"), 0x78, 1.5f},
      {"Opaque double", 0x44, Unhex("9f7908400c000000000000"), 0x79, 3.5},
      {"Opaque other", 0x44, Unhex("0102"), 0x44, Bytes{Unhex("0102")}},
      {"NoSuchObject", 0x80, "", 0x80, std::monostate{}},
      {"NoSuchInstance", 0x81, "", 0x81, std::monostate{}},
      {"EndOfMibView", 0x82, "", 0x82, std::monostate{}},
      {"Boolean is not decoded", 0x01, Unhex("ff"), 0x00, std::monostate{}},
      {"BitString is not decoded", 0x03, Unhex("0080"), 0x00, std::monostate{}},
      {"NsapAddress is not decoded", 0x45, Unhex("01"), 0x00, std::monostate{}},
      {"unknown application tag", 0x4f, Unhex("01"), 0x00, std::monostate{}},
  };
  for (const ValueCase& c : cases) {
    const std::string datagram = V2cResponse(7, 0, {{".1.3.6.1.2.1.1.1.0", c.tag, c.content}});
    auto msg = ParseV2cMessage(datagram);
    ASSERT_TRUE(msg) << c.what;
    std::vector<VarBind> vbs;
    ASSERT_TRUE(DecodeVarBinds(msg->pdu.bindings, vbs)) << c.what;
    ASSERT_EQ(vbs.size(), 1u);
    EXPECT_EQ(vbs[0].Name, ".1.3.6.1.2.1.1.1.0");
    // Null, the empty IpAddress, the three exceptions and the types that are not decoded all share
    // the monostate value, so only Type tells them apart.
    EXPECT_EQ(vbs[0].Type, c.wantType) << c.what;
    EXPECT_EQ(vbs[0].Value, c.want) << c.what;
  }
}

// A value element that is well framed but does not fit its type is the device's fault in that one
// value: the answer is kept, the binding keeps its name and type, the bindings after it decode.
TEST(Message, UndecodableValuesCostOnlyTheirBinding) {
  // Range decides, not length: 02540be400 is 10000000000, too big for a Gauge32, though a
  // five-octet Counter32 with a leading zero is accepted above. In 2b80 the last octet has its
  // continuation bit set, so the arc never ends. The short Opaque float keeps the outer type 0x44,
  // because the inner type 0x78 is reported only for a float that decodes.
  const ValueCase cases[] = {
      {"Gauge32 of five octets", 0x42, Unhex("02540be400"), 0x42, {}},
      {"empty Integer", 0x02, "", 0x02, {}},
      {"Integer beyond 64 bits", 0x02, Unhex("010203040506070809"), 0x02, {}},
      {"Counter32 beyond 32 bits", 0x41, Unhex("0100000000"), 0x41, {}},
      {"empty TimeTicks", 0x43, "", 0x43, {}},
      {"Counter64 beyond 64 bits", 0x46, Unhex("010000000000000000"), 0x46, {}},
      {"Null with content", 0x05, Unhex("00"), 0x05, {}},
      {"NoSuchObject with content", 0x80, Unhex("00"), 0x80, {}},
      {"truncated OID value", 0x06, Unhex("2b80"), 0x06, {}},
      {"IpAddress of three octets", 0x40, Unhex("0a0000"), 0x40, {}},
      {"Opaque float of three octets", 0x44, Unhex("9f7803000000"), 0x44, {}},
  };
  for (const ValueCase& c : cases) {
    // The intact second binding shows that decoding resumes at the right octet after the bad
    // value.
    const std::string datagram =
        V2cResponse(7, 0, {{".1.3.6.1.2.1.1.7.0", c.tag, c.content}, {".1.3.6.1.2.1.1.5.0", 0x04, "sw1"}});
    auto msg = ParseV2cMessage(datagram);
    ASSERT_TRUE(msg) << c.what;
    std::vector<VarBind> vbs;
    ASSERT_TRUE(DecodeVarBinds(msg->pdu.bindings, vbs)) << c.what;
    ASSERT_EQ(vbs.size(), 2u) << c.what;
    EXPECT_EQ(vbs[0].Name, ".1.3.6.1.2.1.1.7.0") << c.what;
    EXPECT_EQ(vbs[0].Type, c.wantType) << c.what;
    const auto* bad = std::get_if<Undecodable>(&vbs[0].Value);
    ASSERT_NE(bad, nullptr) << c.what;
    // The raw octets are kept unchanged, for the Opaque case including its inner header, so a
    // caller can still show what the device sent.
    EXPECT_EQ(bad->content, c.content) << c.what;
    EXPECT_FALSE(bad->reason.empty()) << c.what;
    EXPECT_EQ(vbs[1].Value, VarBindValue(Bytes{"sw1"})) << c.what;
  }
}

// A walk decodes answer after answer into one vector: each must come out exactly as if decoded
// into a new one, with nothing left of the last (names, types, values, count).
TEST(Message, DecodingOverAnEarlierAnswerLeavesNothingOfIt) {
  // The answers hold 3, 1, 2 and 4 bindings, so the reused vector has to shrink as well as grow.
  // Slots change kind too: the first goes from string to counter to NoSuchObject and back to
  // string, and the second takes the very short name .1.3 after a long one.
  const std::vector<RawBinding> answers[] = {
      {{".1.3.6.1.2.1.2.2.1.2.1", 0x04, "port-1"},
       {".1.3.6.1.2.1.2.2.1.2.2", 0x02, Unhex("0102")},
       {".1.3.6.1.2.1.2.2.1.2.3", 0x42, Unhex("02540be400")}},
      {{".1.3.6.1.2.1.2.2.1.3.1", 0x41, Unhex("07")}},
      {{".1.3.6.1.4.1.99999.2.1.1.48", 0x80, ""}, {".1.3", 0x40, Unhex("0a000001")}},
      {{".1.3.6.1.2.1.2.2.1.2.1", 0x04, "port-1"},
       {".1.3.6.1.2.1.2.2.1.2.2", 0x02, Unhex("0102")},
       {".1.3.6.1.2.1.2.2.1.2.3", 0x42, Unhex("02540be400")},
       {".1.3.6.1.2.1.2.2.1.2.4", 0x06, Unhex("2b06")}},
  };
  // Declared outside the loop and deliberately not cleared: dropping the earlier bindings is up to
  // DecodeVarBinds.
  std::vector<VarBind> reused;
  for (std::size_t i = 0; i < std::size(answers); ++i) {
    const std::string datagram = V2cResponse(7, 0, answers[i]);
    auto msg = ParseV2cMessage(datagram);
    ASSERT_TRUE(msg) << i;
    std::vector<VarBind> fresh;
    ASSERT_TRUE(DecodeVarBinds(msg->pdu.bindings, fresh)) << i;
    ASSERT_TRUE(DecodeVarBinds(msg->pdu.bindings, reused)) << i;
    ASSERT_EQ(reused.size(), fresh.size()) << i;
    for (std::size_t k = 0; k < fresh.size(); ++k) {
      EXPECT_EQ(reused[k].Name, fresh[k].Name) << i << "/" << k;
      EXPECT_EQ(reused[k].Type, fresh[k].Type) << i << "/" << k;
      EXPECT_EQ(reused[k].Value, fresh[k].Value) << i << "/" << k;
    }
  }
}

TEST(Message, EveryTruncationOfAnAnswerIsRefused) {
  const std::string good =
      V2cResponse(0x12345678, 0, {{".1.3.6.1.2.1.1.5.0", 0x04, "switch-1"}, {".1.3.6.1.2.1.1.3.0", 0x43, "\x01\x02"}});
  // The whole message must parse first, or the refusals below would prove nothing about
  // truncation.
  ASSERT_TRUE(ParseV2cMessage(good));
  // Starts at 0, so the empty datagram is covered, and stops one octet short of the full message.
  for (std::size_t n = 0; n < good.size(); ++n) {
    EXPECT_FALSE(ParseV2cMessage(good.substr(0, n))) << n;
  }
  // Trailing garbage after the message is refused too.
  EXPECT_FALSE(ParseV2cMessage(good + "x"));
}

TEST(Message, StructuralFaultsAreRefused) {
  const std::string_view cases[] = {
      "3003020101",                                // no community, no PDU
      "300b020100040170a2030201",                  // version 0
      "300c02010104017002010102010002",            // not a PDU where the PDU belongs
      "3011020101040170a20902010102010002010030",  // binding list truncated
  };
  // Only the refusal is checked, not its reason, so a case passes whichever check in the parser
  // stops it.
  for (std::string_view hex : cases) EXPECT_FALSE(ParseV2cMessage(Unhex(hex))) << hex;
}

TEST(Message, BindingFaultsAreRefused) {
  // These are bare binding lists, without the sequence header around them. The octets 2b80 show
  // the difference in grading: as a value they cost one binding, as a name they refuse the list.
  // In 1f the low five bits are all ones, which in BER announces that the tag continues in the
  // next octet.
  const std::string_view cases[] = {
      "3003060100",          // binding name empty OID... and no value
      "30050403616263",      // name not an OID
      "300606012b05000500",  // trailing element in a binding
      "0500",                // binding not a sequence
      "300706022b80020101",  // name an unreadable OID: nothing to file the value under
      "300706012b1f460101",  // value with a multi-byte tag: its length cannot be read safely
  };
  for (std::string_view hex : cases) {
    std::vector<VarBind> vbs;
    EXPECT_FALSE(DecodeVarBinds(Unhex(hex), vbs)) << hex;
  }
}

TEST(Message, V3EncodingRoundTripsAndLocatesTheDigest) {
  auto scoped = EncodeScopedPdu("engine", "", kPduGetRequest, 42, {"1.3.6.1.2.1.1.1.0"});
  ASSERT_TRUE(scoped);
  UsmParams usm{"engine", 3, 1234, "operator", {}, "saltsalt"};
  // The 12 reserves that many zero octets for the digest, and the last argument says whether the
  // data is already ciphertext or a plain scoped PDU.
  const V3Outgoing out = EncodeV3Message(99, kFlagAuth | kFlagReportable, usm, 12, *scoped, false);
  // The digest is computed over the message with this field zeroed and then written into it, so
  // the offset must point exactly at the zeros; an offset wrong by one would overwrite
  // neighbouring octets.
  EXPECT_EQ(out.message.substr(out.authParamsOffset, 12), std::string(12, '\0'));
  auto msg = ParseV3Message(out.message);
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->msgId, 99);
  EXPECT_EQ(msg->flags, kFlagAuth | kFlagReportable);
  EXPECT_EQ(msg->usm.engineId, "engine");
  EXPECT_EQ(msg->usm.boots, 3);
  EXPECT_EQ(msg->usm.time, 1234);
  EXPECT_EQ(msg->usm.userName, "operator");
  EXPECT_EQ(msg->usm.privParams, "saltsalt");
  // The receiving side has to find the same field again to blank it before checking a digest.
  EXPECT_EQ(msg->authParamsOffset, out.authParamsOffset);
  EXPECT_FALSE(msg->encrypted);
  auto pdu = ParseScopedPdu(msg->data);
  ASSERT_TRUE(pdu);
  EXPECT_EQ(pdu->contextEngineId, "engine");
  EXPECT_EQ(pdu->pdu.requestId, 42);
  for (std::size_t n = 0; n < out.message.size(); ++n) EXPECT_FALSE(ParseV3Message(out.message.substr(0, n))) << n;

  // The text is no valid scoped PDU, which shows that ParseV3Message hands encrypted data on as it
  // is; ParseScopedPdu can only follow after decryption.
  const V3Outgoing enc = EncodeV3Message(100, kFlagAuth | kFlagPriv, usm, 12, "ciphertext", true);
  auto encMsg = ParseV3Message(enc.message);
  ASSERT_TRUE(encMsg);
  EXPECT_TRUE(encMsg->encrypted);
  EXPECT_EQ(encMsg->data, "ciphertext");
}

// A block cipher such as DES fills the plaintext up to whole blocks, so octets may remain after
// the scoped PDU once it is decrypted. They are accepted here, unlike those after a complete v2c
// message.
TEST(Message, ScopedPduToleratesCipherPadding) {
  auto scoped = EncodeScopedPdu("e", "", kPduResponse, 1, {"1.3.6.1"});
  ASSERT_TRUE(scoped);
  EXPECT_TRUE(ParseScopedPdu(*scoped + std::string(5, '\0')));
}

}  // namespace
}  // namespace rw::snmp
