#include "snmp/client.hpp"

#include <fmt/format.h>

#include "snmp/message.hpp"
#include "snmp/oid_text.hpp"

namespace rw::snmp {
namespace {

constexpr std::uint32_t kIdMask = 0x7fffffff;

bool EndsWalk(std::uint8_t type) {
  return type == static_cast<std::uint8_t>(Asn1Type::NoSuchObject) ||
         type == static_cast<std::uint8_t>(Asn1Type::NoSuchInstance) ||
         type == static_cast<std::uint8_t>(Asn1Type::EndOfMibView);
}

bool IsErrorStatus(std::uint8_t status) { return status >= 1 && status <= 18; }

constexpr std::uint8_t kTooBig = 1;

std::uint32_t RandomBelow2To31() {
  std::random_device rd;
  return rd() & kIdMask;
}

}  // namespace

std::optional<SnmpResponse> ReadV2cAnswer(std::string_view datagram, std::int32_t requestId) {
  SnmpResponse response;
  if (!ReadV2cAnswer(datagram, requestId, response)) return std::nullopt;
  return response;
}

bool ReadV2cAnswer(std::string_view datagram, std::int32_t requestId, SnmpResponse& response) {
  auto msg = ParseV2cMessage(datagram);
  if (!msg || msg->pdu.type != kPduResponse) return false;
  if (msg->pdu.requestId != requestId && msg->pdu.requestId != 0) return false;
  if (msg->pdu.errorStatus < 0 || msg->pdu.errorStatus > 255) return false;
  response.ErrorStatus = static_cast<std::uint8_t>(msg->pdu.errorStatus);
  return static_cast<bool>(DecodeVarBinds(msg->pdu.bindings, response.Variables));
}

std::unique_ptr<SnmpClient> NewClient(ClientSettings settings) { return std::make_unique<Client>(std::move(settings)); }

Client::Client(ClientSettings settings) : Client(std::move(settings), std::make_unique<UdpTransport>()) {}

Client::Client(ClientSettings settings, std::unique_ptr<Transport> transport)
    : settings_(std::move(settings)), transport_(std::move(transport)) {}

Status Client::Connect() {
  connected_ = false;
  if (settings_.Version != kVersion2c && settings_.Version != kVersion3) {
    return Fail(Error(fmt::format("unsupported SNMP message version {}", settings_.Version)));
  }
  if (settings_.retries < 0 || settings_.retries > kMaxRetries) {
    return Fail(Error(fmt::format("SNMP retries {} out of range (0 to {})", settings_.retries, kMaxRetries)));
  }
  if (settings_.Version == kVersion3) {
    auto session = std::make_unique<UsmSession>(settings_, [this] { return NextMsgId(); });
    if (auto st = session->Prepare(); !st) return st;
    usm_ = std::move(session);
  }
  if (auto st = transport_->Open(settings_.target, settings_.Port); !st) {
    return Fail(Wrap(st.error(), fmt::format("error establishing connection to host: {}", st.error().Text())));
  }
  requestId_ = RandomBelow2To31();
  msgId_ = RandomBelow2To31();
  connected_ = true;
  return {};
}

std::int32_t Client::NextRequestId() {
  const std::uint32_t id = requestId_;
  requestId_ = (requestId_ + 1) & kIdMask;
  return static_cast<std::int32_t>(id);
}

std::int32_t Client::NextMsgId() {
  const std::uint32_t id = msgId_;
  msgId_ = (msgId_ + 1) & kIdMask;
  return static_cast<std::int32_t>(id);
}

Status Client::Request(std::uint8_t pduType, const std::vector<std::string>& oids, std::int32_t maxRepetitions,
                       SnmpResponse& response) {
  if (!connected_) return Fail(Error("SNMP client is not connected"));
  const std::size_t maxOids = settings_.maxOids == 0 ? kMaxOidsPerRequest : settings_.maxOids;
  if (oids.size() > maxOids) {
    return Fail(Error(fmt::format("too many OIDs in one request: {} (at most {})", oids.size(), maxOids)));
  }
  // The wait for the answer (and an SNMPv3 discovery before it) ends when the cancellation comes:
  // the callback runs in the cancelling thread and wakes this one.
  if (cancel_.stop_requested()) return Fail(RequestCancelled());
  const std::stop_callback interrupt(cancel_, [this]() noexcept { transport_->Interrupt(); });
  const std::int32_t requestId = NextRequestId();
  if (usm_) return usm_->Exchange(*transport_, pduType, requestId, oids, maxRepetitions, response);
  return ExchangeV2c(pduType, requestId, oids, maxRepetitions, response);
}

// Every attempt sends the same request, ID and all, so an answer to any of them is the answer: one
// that comes after its own attempt's time-out still ends the wait of a later attempt.
Status Client::ExchangeV2c(std::uint8_t pduType, std::int32_t requestId, const std::vector<std::string>& oids,
                           std::int32_t maxRepetitions, SnmpResponse& response) {
  if (auto st = EncodeV2cRequest(request_, settings_.Community, pduType, requestId, oids, maxRepetitions); !st) {
    return st;
  }
  if (settings_.Timeout <= std::chrono::nanoseconds::zero()) return Fail(RequestTimeout(0));
  for (std::int32_t attempt = 0; attempt <= settings_.retries; ++attempt) {
    if (auto st = transport_->Send(request_); !st) return st;
    // Anything that is not our answer is dropped, so a stray or garbled datagram cannot end the wait.
    auto answered = transport_->ReceiveUntil(transport_->Now() + settings_.Timeout, [&](std::string_view datagram) {
      return ReadV2cAnswer(datagram, requestId, response);
    });
    if (!answered) return Fail(answered.error());
    if (*answered) return {};
  }
  return Fail(RequestTimeout(settings_.retries));
}

Result<SnmpResponse> Client::Get(const std::vector<std::string>& oids) {
  SnmpResponse response;
  if (auto st = Request(kPduGetRequest, oids, 0, response); !st) return Fail(st.error());
  return response;
}

// A GetBulk answer is read as the answers of that many GetNext requests in a row: binding k is
// what a GetNext for binding k-1 would have returned, so each is checked against its predecessor
// and the walk stops at the first one a GetNext walk would have stopped at.
Status Client::Walk(std::string_view rootText, const WalkFunc& fn) {
  const std::string root = NormalizeRoot(rootText);
  std::string requested = root;
  std::string last;  // the name last delivered: fn may take the binding, name and all
  std::int32_t repetitions = settings_.maxRepetitions;
  std::vector<std::string> oids(1);
  // One response for the whole walk: each answer is decoded over the last one's bindings.
  SnmpResponse response;
  bool first = true;
  for (;;) {
    oids[0] = requested;
    const Status asked = repetitions > 0 ? Request(kPduGetBulkRequest, oids, repetitions, response)
                                         : Request(kPduGetNextRequest, oids, 0, response);
    if (!asked) return asked;
    // The agent could not fit that many repetitions into one answer: ask again for fewer.
    if (response.ErrorStatus == kTooBig && repetitions > 1) {
      repetitions /= 2;
      continue;
    }
    if (response.Variables.empty() || IsErrorStatus(response.ErrorStatus)) return {};
    for (std::size_t i = 0; i < response.Variables.size(); ++i) {
      VarBind& vb = response.Variables[i];
      if (EndsWalk(vb.Type)) return {};
      if (!InSubtree(vb.Name, root)) {
        if (first && i == 0) return WalkRoot(root, fn);
        return {};
      }
      // Anything not past the requested OID would make the walk go round for ever.
      const std::string& previous = repetitions > 0 && i > 0 ? last : requested;
      if (CompareOids(vb.Name, previous) <= 0) {
        return Fail(Wrap(ErrMalformedAnswer, fmt::format("OID not increasing: {}", vb.Name)));
      }
      last.assign(vb.Name);
      if (auto st = fn(vb); !st) return st;
    }
    requested.swap(last);
    first = false;
  }
}

// The root itself may be a scalar: its subtree is empty, so GetNext left it at once.
Status Client::WalkRoot(const std::string& root, const WalkFunc& fn) {
  SnmpResponse response;
  if (auto st = Request(kPduGetRequest, {root}, 0, response); !st) return st;
  if (IsErrorStatus(response.ErrorStatus)) return {};
  for (VarBind& vb : response.Variables) {
    if (EndsWalk(vb.Type)) return {};
    if (vb.Name != root && !InSubtree(vb.Name, root)) return {};
    if (auto st = fn(vb); !st) return st;
  }
  return {};
}

}  // namespace rw::snmp
