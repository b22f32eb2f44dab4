/*
 * Runs one arbitrary byte string through the SNMP reading code and discards the results. The bytes
 * are read as an SNMPv2c answer, then as an SNMPv3 message by two USM sessions, and finally as a
 * scoped PDU, either in the clear or after decryption with fixed keys. Bindings reached outside
 * the sessions' own reading go through one shared decoding and printing step. Sessions and ciphers
 * are built on first use and kept, so later datagrams meet the same objects.
 */
#include "datagram_paths.hpp"

#include <memory>

#include "snmp/client.hpp"
#include "snmp/message.hpp"
#include "snmp/usm.hpp"
#include "snmp/usm_session.hpp"
#include "snmp/varbind_text.hpp"

namespace rw::snmp::fuzzing {
namespace {

struct Session {
  ClientSettings settings;
  std::unique_ptr<UsmSession> usm;

  // The engine is adopted only if Prepare succeeds; the session object exists either way, so
  // callers can use `usm` without a null check.
  Session(std::uint8_t flags, AuthProtocol auth, PrivProtocol priv) {
    settings.userName = "fuzz";
    settings.msgFlags = flags;
    settings.auth = auth;
    settings.authPassphrase = Secret("fuzz-auth-phrase");
    settings.priv = priv;
    settings.privPassphrase = Secret("fuzz-priv-phrase");
    usm = std::make_unique<UsmSession>(settings, [] { return 1; });
    if (usm->Prepare()) static_cast<void>(usm->AdoptEngine(std::string_view("\x80\x00\x1f\x88\x04fuzz", 9), 1, 100));
  }
};

// Prepared once: the pass phrase hashing costs milliseconds.
Session& AuthPrivSession() {
  static Session s(kFlagAuth | kFlagPriv, AuthProtocol::SHA, PrivProtocol::AES);
  return s;
}
Session& PlainSession() {
  static Session s(0, AuthProtocol::NoAuth, PrivProtocol::NoPriv);
  return s;
}

usm::Cipher& FixedCipher(PrivProtocol priv) {
  static usm::Cipher des;
  static usm::Cipher aes;
  // The initialiser of a local static runs once, so both ciphers get their key on the first call
  // only.
  static const bool ready = [] {
    static_cast<void>(des.Init(PrivProtocol::DES, Secret(std::string(16, '\x5a'))));
    static_cast<void>(aes.Init(PrivProtocol::AES, Secret(std::string(16, '\x5a'))));
    return true;
  }();
  static_cast<void>(ready);
  return priv == PrivProtocol::DES ? des : aes;
}

// The status of the decoding is dropped on purpose: whatever bindings are in the vector afterwards
// are still printed. The first name is then read separately from the same raw bytes.
void DecodePdu(const PduView& pdu) {
  std::vector<VarBind> vbs;
  static_cast<void>(DecodeVarBinds(pdu.bindings, vbs));
  // How a binding prints in the fetchers' log lines, undecodable values included.
  for (const VarBind& vb : vbs) static_cast<void>(FormatVarBind(vb));
  static_cast<void>(FirstBindingName(pdu.bindings));
}

}  // namespace

void ExerciseDatagram(std::string_view datagram) {
  // SNMPv2c: the answer as the client reads it, with the ID it carries and with another one.
  if (auto msg = ParseV2cMessage(datagram)) {
    // Taking the ID from the datagram itself gets the read past the ID comparison, which arbitrary
    // input would seldom pass.
    static_cast<void>(ReadV2cAnswer(datagram, static_cast<std::int32_t>(msg->pdu.requestId)));
    DecodePdu(msg->pdu);
  }
  static_cast<void>(ReadV2cAnswer(datagram, 1));

  // SNMPv3: the USM sessions' own reading, then the scoped PDU behind any cipher.
  auto msg = ParseV3Message(datagram);
  // Falls back to 1 when the header does not parse, so the sessions still get to see the malformed
  // bytes.
  const auto msgId = msg ? static_cast<std::int32_t>(msg->msgId) : 1;
  static_cast<void>(AuthPrivSession().usm->Interpret(datagram, msgId, 0));
  static_cast<void>(PlainSession().usm->Interpret(datagram, msgId, 0));
  if (!msg) return;
  if (!msg->encrypted) {
    if (auto scoped = ParseScopedPdu(msg->data)) DecodePdu(scoped->pdu);
    return;
  }
  // The message does not name its cipher, so both are tried. The output is usually noise, which is
  // still input for the scoped PDU parser.
  for (PrivProtocol priv : {PrivProtocol::DES, PrivProtocol::AES}) {
    auto plain = FixedCipher(priv).Decrypt(msg->data, static_cast<std::uint32_t>(msg->usm.boots),
                                           static_cast<std::uint32_t>(msg->usm.time), msg->usm.privParams);
    // A refusal by one cipher must not keep the other from its turn.
    if (!plain) continue;
    if (auto scoped = ParseScopedPdu(*plain)) DecodePdu(scoped->pdu);
  }
}

}  // namespace rw::snmp::fuzzing
