#include "snmp/usm_session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <random>

namespace rw::snmp {
namespace {

constexpr std::int64_t kMaxEngineValue = 2147483647;  // boots at this value mean "locked out"
constexpr std::int64_t kTimeWindow = 150;             // seconds, RFC 3414 3.2.7

constexpr std::string_view kNotInTimeWindow = ".1.3.6.1.6.3.15.1.1.2.0";
constexpr std::string_view kUnknownEngineId = ".1.3.6.1.6.3.15.1.1.4.0";

struct ReportName {
  std::string_view oid;
  std::string_view name;
  std::string_view meaning;
};
constexpr ReportName kReports[] = {
    {".1.3.6.1.6.3.15.1.1.1.0", "usmStatsUnsupportedSecLevels", "the user does not have the requested security level"},
    {".1.3.6.1.6.3.15.1.1.2.0", "usmStatsNotInTimeWindows", "the message lay outside the engine's time window"},
    {".1.3.6.1.6.3.15.1.1.3.0", "usmStatsUnknownUserNames", "the agent does not know the user name"},
    {".1.3.6.1.6.3.15.1.1.4.0", "usmStatsUnknownEngineIDs", "the agent did not accept the engine ID"},
    {".1.3.6.1.6.3.15.1.1.5.0", "usmStatsWrongDigests",
     "wrong authentication digest (authentication protocol or pass phrase mismatch)"},
    {".1.3.6.1.6.3.15.1.1.6.0", "usmStatsDecryptionErrors", "the agent could not decrypt the request"},
    {".1.3.6.1.6.3.11.2.1.1.0", "snmpUnknownSecurityModels", "the agent does not support the security model"},
    {".1.3.6.1.6.3.11.2.1.2.0", "snmpInvalidMsgs", "the agent found the message invalid"},
    {".1.3.6.1.6.3.11.2.1.3.0", "snmpUnknownPDUHandlers", "the agent has no handler for the PDU"},
    {".1.3.6.1.6.3.12.1.4.0", "snmpUnavailableContexts", "the context is unavailable"},
    {".1.3.6.1.6.3.12.1.5.0", "snmpUnknownContexts", "the context is unknown"},
};

// The usmStats counters (RFC 3414 5): the agent's user-based security refused the request.
constexpr std::string_view kUsmStats = ".1.3.6.1.6.3.15.1.1.";

Error ReportError(const std::string& oid) {
  for (const ReportName& r : kReports) {
    if (r.oid != oid) continue;
    std::string text = fmt::format("SNMPv3 report {} ({}): {}", r.name, oid, r.meaning);
    if (oid.starts_with(kUsmStats)) return Wrap(ErrAuthentication, std::move(text));
    return Error(std::move(text));
  }
  return Error(fmt::format("SNMPv3 report {}", oid.empty() ? std::string("without a binding") : oid));
}

// A request whose attempts the agent answered only with signed messages from boots or a time we
// refuse (see Believe): each such answer ends its attempt, so there may have been fewer attempts
// than the retries allow.
Error UntimelyTimeout(std::size_t attempts, std::int32_t retries) {
  return Wrap(ErrRequestTimeout,
              fmt::format("request timeout (after {} of {} attempts: the agent's signed answers lay outside the time "
                          "window)",
                          attempts, retries + 1));
}

std::uint64_t RandomSalt() {
  std::random_device rd;
  return (std::uint64_t{rd()} << 32) | rd();
}

}  // namespace

UsmSession::UsmSession(const ClientSettings& settings, NextId nextMsgId)
    : settings_(settings), nextMsgId_(std::move(nextMsgId)) {}

Status UsmSession::Prepare() {
  const ClientSettings& s = settings_;
  level_ = s.msgFlags & (kFlagAuth | kFlagPriv);
  if (!usm::IsKnown(s.auth))
    return Fail(Error(fmt::format("unknown authentication protocol code {}", static_cast<int>(s.auth))));
  if (!usm::IsKnown(s.priv))
    return Fail(Error(fmt::format("unknown privacy protocol code {}", static_cast<int>(s.priv))));
  if (level_ == kFlagPriv) return Fail(Error("SNMPv3 security level with privacy but without authentication"));
  if (s.userName.empty()) return Fail(Error("SNMPv3 user name is required"));
  if ((level_ & kFlagAuth) && s.auth == AuthProtocol::NoAuth) {
    return Fail(Error("SNMPv3 authentication protocol is required for the security level"));
  }
  if ((level_ & kFlagPriv) && s.priv == PrivProtocol::NoPriv) {
    return Fail(Error("SNMPv3 privacy protocol is required for the security level"));
  }
  if (s.auth != AuthProtocol::NoAuth && s.authPassphrase.Empty()) {
    return Fail(Error("SNMPv3 authentication pass phrase is required when an authentication protocol is set"));
  }
  if (s.priv != PrivProtocol::NoPriv && s.privPassphrase.Empty()) {
    return Fail(Error("SNMPv3 privacy pass phrase is required when a privacy protocol is set"));
  }
  const AuthProtocol auth = (level_ & kFlagAuth) ? s.auth : AuthProtocol::NoAuth;
  const PrivProtocol priv = (level_ & kFlagPriv) ? s.priv : PrivProtocol::NoPriv;
  if (auto st = usm::CheckAvailable(auth, priv); !st) return st;
  // The expensive mebibyte hashes, done once per client; localisation per engine is cheap.
  if (auth != AuthProtocol::NoAuth) {
    auto ku = usm::PasswordToKey(auth, s.authPassphrase.Reveal());
    if (!ku) return Fail(ku.error());
    authKu_ = std::move(*ku);
  }
  if (priv != PrivProtocol::NoPriv) {
    auto ku = usm::PasswordToKey(auth, s.privPassphrase.Reveal());
    if (!ku) return Fail(ku.error());
    privKu_ = std::move(*ku);
  }
  salt_ = RandomSalt();
  discovered_ = false;
  return {};
}

Status UsmSession::AdoptEngine(std::string_view engineId, std::int64_t boots, std::int64_t time) {
  if (engineId.empty() || engineId.size() > 32) return Fail(Error("SNMPv3 discovery: invalid engine ID"));
  const bool sameEngine = discovered_ && engineId == engineId_;
  engineId_.assign(engineId);
  boots_ = boots;
  time_ = time;
  timeAt_ = std::chrono::steady_clock::now();
  if (sameEngine) return {};
  discovered_ = false;
  if (level_ & kFlagAuth) {
    auto kul = usm::LocalizeKey(settings_.auth, authKu_.Reveal(), engineId_);
    if (!kul) return Fail(kul.error());
    if (auto st = auth_.Init(settings_.auth, kul->Reveal()); !st) return st;
  }
  if (level_ & kFlagPriv) {
    auto kul = usm::LocalizePrivKey(settings_.auth, settings_.priv, privKu_.Reveal(), engineId_);
    if (!kul) return Fail(kul.error());
    if (auto st = cipher_.Init(settings_.priv, std::move(*kul)); !st) return st;
  }
  discovered_ = true;
  return {};
}

std::uint32_t UsmSession::EngineTimeNow() const {
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - timeAt_);
  return static_cast<std::uint32_t>(std::min<std::int64_t>(time_ + elapsed.count(), kMaxEngineValue));
}

// Discovery is unauthenticated, as at first contact: the first answer to any of its probes names
// the engine, its boots and time.
Status UsmSession::Discover(Transport& transport) {
  std::vector<std::int32_t> probes;
  for (std::int32_t attempt = 0; attempt <= settings_.retries; ++attempt) {
    const std::int32_t msgId = nextMsgId_();
    probes.push_back(msgId);
    auto scoped = EncodeScopedPdu({}, {}, kPduGetRequest, msgId, {});
    if (!scoped) return Fail(scoped.error());
    const V3Outgoing out = EncodeV3Message(msgId, kFlagReportable, UsmParams{}, 0, *scoped, false);
    if (auto st = transport.Send(out.message); !st) return st;
    V3Message found;  // its views stay valid: nothing is received after it
    auto answered = transport.ReceiveUntil(transport.Now() + settings_.Timeout, [&](std::string_view d) {
      auto msg = ParseV3Message(d);
      if (!msg || std::ranges::find(probes, msg->msgId) == probes.end() || msg->usm.engineId.empty()) return false;
      found = *msg;
      return true;
    });
    if (!answered) return Fail(answered.error());
    if (*answered) return AdoptEngine(found.usm.engineId, found.usm.boots, found.usm.time);
  }
  return Fail(RequestTimeout(settings_.retries));
}

Result<V3Outgoing> UsmSession::Build(std::int32_t msgId, std::uint8_t pduType, std::int32_t requestId,
                                     const std::vector<std::string>& oids, std::int32_t maxRepetitions) {
  auto scoped = EncodeScopedPdu(engineId_, {}, pduType, requestId, oids, maxRepetitions);
  if (!scoped) return Fail(scoped.error());
  const auto boots = static_cast<std::uint32_t>(boots_);
  const std::uint32_t time = EngineTimeNow();
  std::string privParams;
  std::string data;
  if (level_ & kFlagPriv) {
    auto encrypted = cipher_.Encrypt(*scoped, boots, time, salt_++);
    if (!encrypted) return Fail(encrypted.error());
    data = std::move(encrypted->cipherText);
    privParams = std::move(encrypted->privParams);
  } else {
    data = std::move(*scoped);
  }
  const std::size_t macLength = (level_ & kFlagAuth) ? usm::MacLength(settings_.auth) : 0;
  UsmParams usm{engineId_, boots_, time, settings_.userName, {}, privParams};
  V3Outgoing out = EncodeV3Message(msgId, static_cast<std::uint8_t>(level_ | kFlagReportable), usm, macLength, data,
                                   (level_ & kFlagPriv) != 0);
  if (level_ & kFlagAuth) {
    if (auto st = auth_.Sign(out.message, out.authParamsOffset); !st) return Fail(st.error());
  }
  return out;
}

// RFC 3414 3.2: an authenticated message counts only from our engine, for our user, with the right
// digest and inside the time window; otherwise it is dropped as if it never came. A message
// without a digest has nothing to check and passes: Read takes only a report from it (a response
// must come at the level we asked with), and Await decides when such a report counts. A message
// our key signed that lies outside the window is told apart: the agent itself says it has other
// boots or an earlier time than we hold, as after a reboot that lost them.
UsmSession::Trust UsmSession::Believe(std::string_view datagram, const V3Message& msg) {
  if (!(msg.flags & kFlagAuth)) return Trust::Believed;  // nothing to verify
  if (!(level_ & kFlagAuth)) return Trust::Refused;      // cannot verify what we hold no key for
  if (msg.usm.engineId != engineId_ || msg.usm.userName != settings_.userName) return Trust::Refused;
  if (msg.usm.authParams.size() != usm::MacLength(settings_.auth)) return Trust::Refused;
  if (!auth_.Verify(datagram, msg.authParamsOffset)) return Trust::Refused;
  const std::int64_t boots = msg.usm.boots;
  const std::int64_t time = msg.usm.time;
  if (boots < 0 || time < 0 || boots >= kMaxEngineValue || time > kMaxEngineValue) return Trust::Refused;
  if (boots > boots_ || (boots == boots_ && time > time_)) {
    boots_ = boots;
    time_ = time;
    timeAt_ = std::chrono::steady_clock::now();
    return Trust::Believed;
  }
  if (boots == boots_ && time + kTimeWindow >= static_cast<std::int64_t>(EngineTimeNow())) return Trust::Believed;
  return Trust::Untimely;
}

// An unauthenticated report proves nothing about its sender: anyone who sees our request can
// forge one with its message ID, and acting on it at once would let that forgery beat the genuine
// answer. So while a request at authNoPriv or authPriv has attempts left, the first unauthenticated
// report is held and later ones are dropped; the held report is the answer only when the last
// attempt's deadline passes without an authenticated one (any other receive failure is returned
// instead). The price: a genuine report (a wrong pass phrase, an unknown user) is acted on after
// the time-outs, not at once. A request at noAuthNoPriv takes an unauthenticated report at once:
// its answers carry no digest either, so waiting would prove nothing.
//
// A signed message outside the time window ends the attempt at its deadline: the agent answers,
// but not in a way we may believe, so sending again with the same boots and time would only draw
// the same refusal.
Result<UsmSession::Outcome> UsmSession::Await(Transport& transport, std::int32_t requestId,
                                              Transport::Clock::time_point deadline, Answer& answer,
                                              std::optional<std::string>& heldReport) {
  bool untimely = false;
  auto answered = transport.ReceiveUntil(deadline, [&](std::string_view datagram) {
    switch (Read(datagram, msgIds_, requestId, answer)) {
      case Verdict::NotOurs:
        return false;
      case Verdict::Untimely:
        untimely = true;
        return false;
      case Verdict::Answer:
        break;
    }
    if (answer.report && !answer.authenticated && (level_ & kFlagAuth)) {
      if (!heldReport) heldReport = answer.reportOid;  // the first one counts; later ones add nothing
      return false;
    }
    return true;
  });
  if (!answered) return Fail(answered.error());
  if (*answered) return Outcome::Answered;
  return untimely ? Outcome::Untimely : Outcome::TimedOut;
}

// One message per attempt, each with its own message ID, engine time and salt; the answer to any
// of them (also to an earlier attempt, arriving late) is the answer.
Result<UsmSession::Outcome> UsmSession::Attempts(Transport& transport, std::uint8_t pduType, std::int32_t requestId,
                                                 const std::vector<std::string>& oids, std::int32_t maxRepetitions,
                                                 Answer& answer) {
  std::optional<std::string> heldReport;  // the OID of the report held back
  for (std::int32_t attempt = 0; attempt <= settings_.retries; ++attempt) {
    const std::int32_t msgId = nextMsgId_();
    msgIds_.push_back(msgId);
    auto out = Build(msgId, pduType, requestId, oids, maxRepetitions);
    if (!out) return Fail(out.error());
    if (auto st = transport.Send(out->message); !st) return Fail(st.error());
    auto outcome = Await(transport, requestId, transport.Now() + settings_.Timeout, answer, heldReport);
    if (!outcome || *outcome != Outcome::TimedOut) return outcome;
  }
  if (!heldReport) return Outcome::TimedOut;
  answer.report = true;
  answer.authenticated = false;
  answer.reportOid = std::move(*heldReport);
  return Outcome::Answered;
}

std::optional<UsmSession::Answer> UsmSession::Interpret(std::string_view datagram, std::int32_t msgId,
                                                        std::int32_t requestId) {
  Answer answer;
  if (!Interpret(datagram, msgId, requestId, answer)) return std::nullopt;
  return answer;
}

bool UsmSession::Interpret(std::string_view datagram, std::int32_t msgId, std::int32_t requestId, Answer& answer) {
  return Read(datagram, std::span(&msgId, 1), requestId, answer) == Verdict::Answer;
}

UsmSession::Verdict UsmSession::Read(std::string_view datagram, std::span<const std::int32_t> msgIds,
                                     std::int32_t requestId, Answer& answer) {
  auto msg = ParseV3Message(datagram);
  if (!msg || std::ranges::find(msgIds, msg->msgId) == msgIds.end()) return Verdict::NotOurs;
  switch (Believe(datagram, *msg)) {
    case Trust::Refused:
      return Verdict::NotOurs;
    case Trust::Untimely:
      return Verdict::Untimely;
    case Trust::Believed:
      break;
  }
  std::string_view scoped = msg->data;
  if (msg->encrypted) {
    if (!(msg->flags & kFlagPriv) || !(msg->flags & kFlagAuth) || !(level_ & kFlagPriv)) return Verdict::NotOurs;
    auto plain = cipher_.Decrypt(msg->data, static_cast<std::uint32_t>(msg->usm.boots),
                                 static_cast<std::uint32_t>(msg->usm.time), msg->usm.privParams);
    if (!plain) return Verdict::NotOurs;
    plain_ = std::move(*plain);
    scoped = plain_;
  } else if (msg->flags & kFlagPriv) {
    return Verdict::NotOurs;
  }
  auto pdu = ParseScopedPdu(scoped);
  if (!pdu) return Verdict::NotOurs;
  answer.authenticated = (msg->flags & kFlagAuth) != 0;  // Believe has checked the digest
  if (pdu->pdu.type == kPduReport) {
    answer.report = true;
    answer.reportOid = FirstBindingName(pdu->pdu.bindings);
    answer.response.Variables.clear();
    return Verdict::Answer;
  }
  answer.report = false;
  answer.reportOid.clear();
  if (pdu->pdu.type != kPduResponse) return Verdict::NotOurs;
  // A response must come back at the level we asked with, or it proves nothing.
  if ((msg->flags & (kFlagAuth | kFlagPriv)) != level_) return Verdict::NotOurs;
  if (pdu->pdu.requestId != requestId && pdu->pdu.requestId != 0) return Verdict::NotOurs;
  if (pdu->pdu.errorStatus < 0 || pdu->pdu.errorStatus > 255) return Verdict::NotOurs;
  answer.response.ErrorStatus = static_cast<std::uint8_t>(pdu->pdu.errorStatus);
  return DecodeVarBinds(pdu->pdu.bindings, answer.response.Variables) ? Verdict::Answer : Verdict::NotOurs;
}

Result<SnmpResponse> UsmSession::Exchange(Transport& transport, std::uint8_t pduType, std::int32_t requestId,
                                          const std::vector<std::string>& oids, std::int32_t maxRepetitions) {
  SnmpResponse response;
  if (auto st = Exchange(transport, pduType, requestId, oids, maxRepetitions, response); !st) return Fail(st.error());
  return response;
}

// A device that has not answered a few requests in a row may have come back as another engine, or
// with boots and time that its answers can no longer prove to us: the next request starts with
// discovery, as at first contact. A request answered only by an unknownEngineID report we could
// not authenticate got no answer either: a replaced device reports, unsigned, the engine ID it is
// not. While the device stays silent that costs nothing more, since a discovery that times out
// ends its request.
Status UsmSession::Exchange(Transport& transport, std::uint8_t pduType, std::int32_t requestId,
                            const std::vector<std::string>& oids, std::int32_t maxRepetitions, SnmpResponse& response) {
  if (settings_.Timeout <= std::chrono::nanoseconds::zero()) return Fail(RequestTimeout(0));
  unknownEngineUnproven_ = false;
  Status st = Request(transport, pduType, requestId, oids, maxRepetitions, response);
  if (st || !(unknownEngineUnproven_ || errors::Is(st.error(), ErrRequestTimeout))) {
    silentRequests_ = 0;
  } else if (++silentRequests_ >= kRediscoverAfterSilentRequests) {
    silentRequests_ = 0;
    discovered_ = false;
  }
  return st;
}

// A report that the message lay outside the time window is answered by sending once more: an
// authenticated one has moved our idea of the engine's boots and time (Believe); an
// unauthenticated one moves nothing, so the resend goes with the values we had. Signed answers
// from boots or a time we refuse, or an unknownEngineID report, send us back to discovery once;
// after it one more time-window resend is allowed, as at first contact. At a level that signs, an
// unknownEngineID report we could not authenticate is no evidence (anyone could have sent it, and
// it was believed only because no signed answer came): it fails the request and starts nothing.
// At noAuthNoPriv nothing is signed, discovery included, so it counts as any answer does.
Status UsmSession::Request(Transport& transport, std::uint8_t pduType, std::int32_t requestId,
                           const std::vector<std::string>& oids, std::int32_t maxRepetitions, SnmpResponse& response) {
  msgIds_.clear();
  if (!discovered_) {
    if (auto st = Discover(transport); !st) return st;
  }
  // The caller's response lends its bindings to the answer while it is read.
  Answer answer;
  answer.response = std::move(response);
  bool resent = false;
  bool rediscovered = false;
  // The request fails with the report. An unknownEngineID one we could not authenticate at a level
  // that signs is no answer we can believe (Exchange counts it as none); other refusals anyone
  // could forge change nothing at all.
  auto refused = [&] {
    unknownEngineUnproven_ = answer.reportOid == kUnknownEngineId && !answer.authenticated && (level_ & kFlagAuth) != 0;
    return Fail(ReportError(answer.reportOid));
  };
  for (;;) {
    const std::size_t sent = msgIds_.size();
    auto outcome = Attempts(transport, pduType, requestId, oids, maxRepetitions, answer);
    if (!outcome) return Fail(outcome.error());
    if (*outcome == Outcome::TimedOut) return Fail(RequestTimeout(settings_.retries));
    if (*outcome == Outcome::Untimely) {
      if (rediscovered) return Fail(UntimelyTimeout(msgIds_.size() - sent, settings_.retries));
    } else if (!answer.report) {
      response = std::move(answer.response);
      return {};
    } else if (answer.reportOid == kNotInTimeWindow) {
      if (resent) return refused();
      resent = true;
      continue;
    } else if (answer.reportOid != kUnknownEngineId || rediscovered ||
               (!answer.authenticated && (level_ & kFlagAuth))) {
      return refused();
    }
    rediscovered = true;
    resent = false;
    discovered_ = false;
    if (auto st = Discover(transport); !st) return st;
  }
}

}  // namespace rw::snmp
