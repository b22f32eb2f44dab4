// SNMP client hot paths: a 50-binding answer through the codec, and one SNMPv3 authPriv
// (SHA-256/AES-128) request and answer through USM, keys localised once beforehand.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "snmp/ber.hpp"
#include "snmp/client.hpp"
#include "snmp/message.hpp"
#include "snmp/usm.hpp"
#include "snmp/usm_session.hpp"

namespace rw::snmp {
namespace {

constexpr int kBindings = 50;

std::vector<std::string> Oids() {
  std::vector<std::string> oids;
  for (int i = 1; i <= kBindings; ++i)
    oids.push_back(".1.3.6.1.2.1.2.2.1." + std::to_string(i % 22 + 1) + "." + std::to_string(i));
  return oids;
}

// A typical interface-table answer: counters, integers and short strings.
void AppendBindings(std::string& out, const std::vector<std::string>& oids) {
  ber::Writer w(out);
  const auto list = w.Begin(ber::kSequence);
  for (std::size_t i = 0; i < oids.size(); ++i) {
    const auto vb = w.Begin(ber::kSequence);
    static_cast<void>(w.Oid(oids[i]));
    switch (i % 4) {
      case 0:
        w.Integer(static_cast<std::int64_t>(i), 0x41);
        break;
      case 1:
        w.Integer(6);
        break;
      case 2:
        w.OctetString("GigabitEthernet0/1");
        break;
      default:
        w.Integer(static_cast<std::int64_t>(1) << 40, 0x46);
        break;
    }
    w.End(vb);
  }
  w.End(list);
}

std::string ResponsePdu(std::int32_t requestId, const std::vector<std::string>& oids) {
  std::string out;
  ber::Writer w(out);
  const auto pdu = w.Begin(kPduResponse);
  w.Integer(requestId);
  w.Integer(0);
  w.Integer(0);
  AppendBindings(out, oids);
  w.End(pdu);
  return out;
}

std::string V2cResponse(std::int32_t requestId, const std::vector<std::string>& oids) {
  std::string out;
  ber::Writer w(out);
  const auto msg = w.Begin(ber::kSequence);
  w.Integer(kVersion2c);
  w.OctetString("kertum");
  w.Raw(ResponsePdu(requestId, oids));
  w.End(msg);
  return out;
}

void BM_Response50EncodeDecode(benchmark::State& state) {
  const auto oids = Oids();
  for (auto _ : state) {
    const std::string datagram = V2cResponse(4711, oids);
    auto response = ReadV2cAnswer(datagram, 4711);
    benchmark::DoNotOptimize(response);
    if (!response || response->Variables.size() != kBindings) state.SkipWithError("decode failed");
  }
}
BENCHMARK(BM_Response50EncodeDecode);

void BM_Response50Decode(benchmark::State& state) {
  const std::string datagram = V2cResponse(4711, Oids());
  for (auto _ : state) {
    auto response = ReadV2cAnswer(datagram, 4711);
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_Response50Decode);

void BM_Get50RequestEncodeAndResponseDecode(benchmark::State& state) {
  const auto oids = Oids();
  const std::string datagram = V2cResponse(4711, oids);
  for (auto _ : state) {
    auto request = EncodeV2cRequest("kertum", kPduGetRequest, 4711, oids);
    auto response = ReadV2cAnswer(datagram, 4711);
    benchmark::DoNotOptimize(request);
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_Get50RequestEncodeAndResponseDecode);

// One authPriv request built and one answer believed, as the client does per request.
void BM_V3AuthPrivSha256Aes128Request(benchmark::State& state) {
  ClientSettings s;
  s.UserName = "operator";
  s.MsgFlags = kFlagAuth | kFlagPriv;
  s.Auth = AuthProtocol::SHA256;
  s.AuthPassphrase = Secret("bench-auth-phrase");
  s.Priv = PrivProtocol::AES;
  s.PrivPassphrase = Secret("bench-priv-phrase");
  const std::string engine("\x80\x00\x1f\x88\x80\x01\x02\x03\x04\x05\x06\x07", 12);
  UsmSession session(s, [] { return 99; });
  if (!session.Prepare() || !session.AdoptEngine(engine, 5, 1000)) {
    state.SkipWithError("USM setup failed");
    return;
  }
  // The agent's side of the same keys, to produce a genuine answer.
  auto authKul = usm::LocalizeKey(s.Auth, usm::PasswordToKey(s.Auth, s.AuthPassphrase.Reveal())->Reveal(), engine);
  auto privKul =
      usm::LocalizePrivKey(s.Auth, s.Priv, usm::PasswordToKey(s.Auth, s.PrivPassphrase.Reveal())->Reveal(), engine);
  usm::Authenticator agentAuth;
  usm::Cipher agentCipher;
  static_cast<void>(agentAuth.Init(s.Auth, authKul->Reveal()));
  static_cast<void>(agentCipher.Init(s.Priv, std::move(*privKul)));
  const auto all = Oids();
  const std::vector<std::string> oids(all.begin(), all.begin() + 10);
  std::string scoped;
  {
    ber::Writer w(scoped);
    const auto seq = w.Begin(ber::kSequence);
    w.OctetString(engine);
    w.OctetString("");
    w.Raw(ResponsePdu(7, oids));
    w.End(seq);
  }
  auto encrypted = agentCipher.Encrypt(scoped, 5, 1000, 1);
  V3Outgoing answer =
      EncodeV3Message(99, kFlagAuth | kFlagPriv, UsmParams{engine, 5, 1000, s.UserName, {}, encrypted->privParams}, 24,
                      encrypted->cipherText, true);
  static_cast<void>(agentAuth.Sign(answer.message, answer.authParamsOffset));

  for (auto _ : state) {
    auto request = session.Build(99, kPduGetRequest, 7, oids);
    auto response = session.Interpret(answer.message, 99, 7);
    benchmark::DoNotOptimize(request);
    if (!response || response->report || response->response.Variables.size() != oids.size()) {
      state.SkipWithError("answer not believed");
      break;
    }
  }
}
BENCHMARK(BM_V3AuthPrivSha256Aes128Request);

}  // namespace
}  // namespace rw::snmp
