/*
 * Plays the agent in SNMPv3 tests. A datagram comes in through Answer, which reads it, replies to
 * discovery itself and hands other requests to the test's script; the script can build replies
 * with Response or Report, which both go through Message for encryption and signing. Keys are
 * localized to the engine ID when a V3Agent is constructed, so another ID takes a new V3Agent,
 * while a reboot changes only boots and time. One mutex is held from reading a datagram to having
 * its replies.
 */
#include "support/v3_agent.hpp"

#include <stdexcept>

#include "snmp/ber.hpp"
#include "snmp/message.hpp"

namespace rw::snmp::testing {
namespace {

// AppendRawPdu adds to the same string the writer works on, so it must stand between Begin and End
// for the sequence to enclose the PDU. The empty string is the context name.
std::string ScopedPdu(std::string_view engineId, std::uint8_t pduType, std::int64_t requestId,
                      const std::vector<RawBinding>& bindings) {
  std::string out;
  ber::Writer w(out);
  const auto seq = w.Begin(ber::kSequence);
  w.OctetString(engineId);
  w.OctetString("");
  AppendRawPdu(out, pduType, requestId, 0, bindings);
  w.End(seq);
  return out;
}

RawBinding Counter(std::string_view oid) { return {std::string(oid), 0x41, "\x01"}; }

}  // namespace

// Port is not set here: a test that reaches its agent over a socket fills it in. Both pass phrases
// are given whatever the level.
ClientSettings MonitorSettings(std::uint8_t level, std::chrono::nanoseconds timeout, AuthProtocol auth,
                               PrivProtocol priv) {
  return ClientSettings{.target = "127.0.0.1",
                        .Version = kVersion3,
                        .Timeout = timeout,
                        .Community = "",  // SNMPv3 has none
                        .msgFlags = level,
                        .userName = "monitor",
                        .auth = auth,
                        .authPassphrase = Secret("test-auth-phrase"),
                        .priv = priv,
                        .privPassphrase = Secret("test-priv-phrase")};
}

V3Agent::V3Agent(const ClientSettings& settings, std::string engineId, std::int64_t boots, std::int64_t time)
    : settings_(settings), engineId_(std::move(engineId)), boots_(boots), time_(time) {
  // Both blocks read engineId_, since the parameter has been moved from. Without its flag a key is
  // not derived.
  if (settings_.msgFlags & kFlagAuth) {
    auto ku = usm::PasswordToKey(settings_.auth, settings_.authPassphrase.Reveal());
    auto kul = usm::LocalizeKey(settings_.auth, ku->Reveal(), engineId_);
    if (!auth_.Init(settings_.auth, kul->Reveal())) throw std::runtime_error("agent authentication key");
  }
  if (settings_.msgFlags & kFlagPriv) {
    // The privacy key is hashed with the authentication protocol too, only from the other pass
    // phrase.
    auto ku = usm::PasswordToKey(settings_.auth, settings_.privPassphrase.Reveal());
    auto kul = usm::LocalizePrivKey(settings_.auth, settings_.priv, ku->Reveal(), engineId_);
    if (!cipher_.Init(settings_.priv, std::move(*kul))) throw std::runtime_error("agent privacy key");
  }
}

std::optional<V3Request> V3Agent::Read(std::string_view datagram) {
  auto msg = ParseV3Message(datagram);
  if (!msg) return std::nullopt;
  V3Request req;
  req.msgId = msg->msgId;
  req.discovery = msg->usm.engineId.empty();
  req.engineId = msg->usm.engineId;
  req.boots = msg->usm.boots;
  req.time = msg->usm.time;
  // Declared out here because `scoped` becomes a view of it and is parsed after the block ends.
  std::string plain;
  std::string_view scoped = msg->data;
  if (msg->encrypted) {
    // Boots and time come from the message, not from this agent: the client encrypted with the
    // values it believed, so a request that is out of date can still be read and then judged by
    // InTimeWindow.
    auto decrypted = cipher_.Decrypt(msg->data, static_cast<std::uint32_t>(msg->usm.boots),
                                     static_cast<std::uint32_t>(msg->usm.time), msg->usm.privParams);
    if (!decrypted) return std::nullopt;
    plain = std::move(*decrypted);
    scoped = plain;
  }
  auto pdu = ParseScopedPdu(scoped);
  if (!pdu) return std::nullopt;
  req.pduType = pdu->pdu.type;
  req.requestId = pdu->pdu.requestId;
  std::vector<VarBind> vbs;
  if (!DecodeVarBinds(pdu->pdu.bindings, vbs)) return std::nullopt;
  for (const VarBind& vb : vbs) req.oids.push_back(vb.Name);
  return req;
}

// Both limits are inclusive: at time_ 1000, requests stamped 850 to 1150 pass, 849 and 1151 do
// not.
bool V3Agent::InTimeWindow(const V3Request& request) const {
  return request.engineId == engineId_ && request.boots == boots_ && request.time + 150 >= time_ &&
         request.time <= time_ + 150;
}

// Encrypts first and signs last, because the digest covers the finished message, cipher text
// included.
std::string V3Agent::Message(std::int64_t msgId, std::uint8_t flags, std::int64_t boots, std::int64_t time,
                             const std::string& scopedPdu) {
  std::string privParams;
  std::string data = scopedPdu;
  if (flags & kFlagPriv) {
    // The same boots and time go into the header below, where the client finds them for
    // decrypting. The salt moves on so that no two messages of this agent share one.
    auto encrypted =
        cipher_.Encrypt(scopedPdu, static_cast<std::uint32_t>(boots), static_cast<std::uint32_t>(time), salt_++);
    data = std::move(encrypted->cipherText);
    privParams = std::move(encrypted->privParams);
  }
  const std::size_t macLength = (flags & kFlagAuth) ? usm::MacLength(settings_.auth) : 0;
  V3Outgoing out = EncodeV3Message(static_cast<std::int32_t>(msgId), flags,
                                   UsmParams{engineId_, boots, time, settings_.userName, {}, privParams}, macLength,
                                   data, (flags & kFlagPriv) != 0);
  if ((flags & kFlagAuth) && !auth_.Sign(out.message, out.authParamsOffset)) throw std::runtime_error("sign");
  return out.message;
}

// Bypasses Message, which would put in the user name; discovery is answered with no user.
std::string V3Agent::Discovery(const V3Request& request) const {
  const std::string scoped = ScopedPdu(engineId_, 0xa8, request.requestId, {Counter(kUsmUnknownEngineIds)});
  return EncodeV3Message(static_cast<std::int32_t>(request.msgId), 0, UsmParams{engineId_, boots_, time_, {}, {}, {}},
                         0, scoped, false)
      .message;
}

std::string V3Agent::Response(const V3Request& request, const std::vector<RawBinding>& bindings) {
  const std::uint8_t level = settings_.msgFlags & (kFlagAuth | kFlagPriv);
  return Message(request.msgId, level, boots_, time_, ScopedPdu(engineId_, 0xa2, request.requestId, bindings));
}

// Never encrypted, even for a user with privacy. Signing needs an agent whose settings include
// authentication, or there is no key.
std::string V3Agent::Report(const V3Request& request, std::string_view counter, bool authenticated, std::int64_t boots,
                            std::int64_t time) {
  const std::string scoped = ScopedPdu(engineId_, 0xa8, request.requestId, {Counter(counter)});
  return Message(request.msgId, authenticated ? kFlagAuth : 0, boots, time, scoped);
}

ScriptedV3Agent::ScriptedV3Agent(const ClientSettings& settings, std::string engineId, std::int64_t boots,
                                 std::int64_t time, Script script, Serving serving)
    : settings_(settings),
      script_(std::move(script)),
      v3_(std::make_unique<V3Agent>(settings, std::move(engineId), boots, time)) {
  // Comes last, since the agent may call Answer as soon as it serves. In process agent_ stays
  // null, so Port() must not be called.
  if (serving == Serving::OnLoopback) {
    agent_ = std::make_unique<ScriptedAgent>(ScriptedAgent::Raw{},
                                             [this](std::string_view datagram) { return Answer(datagram); });
  }
}

std::vector<std::string> ScriptedV3Agent::Answer(std::string_view datagram) {
  // Held while the script runs: a script must use the V3Agent it is given, as calling Reboot or
  // Replace on this object would deadlock.
  std::lock_guard lock(mu_);
  auto req = v3_->Read(datagram);
  if (!req) return {};
  if (req->discovery) {
    ++discoveries_;
    // Ignored probes are counted as well: after IgnoreDiscoveries(2) the third probe is answered
    // and Discoveries() is 3.
    if (ignoreDiscoveries_ > 0) {
      --ignoreDiscoveries_;
      return {};
    }
    return {v3_->Discovery(*req)};
  }
  return script_(*v3_, *req, ++requests_);
}

void ScriptedV3Agent::Reboot(std::int64_t boots, std::int64_t time) {
  std::lock_guard lock(mu_);
  v3_->Reboot(boots, time);
}

// Script and counters carry on; only the engine is new, with keys localized to its ID.
void ScriptedV3Agent::Replace(std::string engineId, std::int64_t boots, std::int64_t time) {
  std::lock_guard lock(mu_);
  v3_ = std::make_unique<V3Agent>(settings_, std::move(engineId), boots, time);
}

}  // namespace rw::snmp::testing
