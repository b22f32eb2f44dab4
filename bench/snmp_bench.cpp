// SNMP client hot paths: a 50-binding answer through the codec, one SNMPv3 authPriv
// (SHA-256/AES-128) request and answer through USM, keys localised once beforehand, and the
// walker laying a walked interface table out into named values.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "fetch/walker.hpp"
#include "snmp/ber.hpp"
#include "snmp/client.hpp"
#include "snmp/message.hpp"
#include "snmp/usm.hpp"
#include "snmp/usm_session.hpp"

namespace rw::snmp {
namespace {

constexpr int kBindings = 50;

// The last part of each OID is i itself, so all 50 names differ although the columns repeat: i =
// 21 gives column 22, i = 22 column 1 and i = 50 column 7.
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
    // The four kinds take turns, so 50 bindings hold 13 each of the first two and 12 each of the
    // others. The last kind's value, 2 to the power 40, needs six content octets, which exercises
    // integers wider than 32 bits.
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

// Builds the PDU that both the SNMPv2c and the SNMPv3 benchmarks wrap: request ID, error status
// and error index, both zero, then the bindings.
std::string ResponsePdu(std::int32_t requestId, const std::vector<std::string>& oids) {
  std::string out;
  ber::Writer w(out);
  const auto pdu = w.Begin(kPduResponse);
  w.Integer(requestId);
  w.Integer(0);
  w.Integer(0);
  // Appends to the same string while the PDU is still open. It has to run before End, or the
  // bindings would fall outside the PDU's length.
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
  // The PDU already carries its own tag and length, so it goes in raw; writing it as a string
  // would wrap it once more.
  w.Raw(ResponsePdu(requestId, oids));
  w.End(msg);
  return out;
}

void BM_Response50EncodeDecode(benchmark::State& state) {
  const auto oids = Oids();
  for (auto _ : state) {
    // Encoding is inside the loop here. BM_Response50Decode prepares the same datagram beforehand,
    // so the difference between the two is the cost of encoding. The request ID 4711 has to agree
    // on both sides for the answer to match.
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

// The client's share of one exchange: its request is encoded each time, while the agent's answer
// is prepared once outside the timing.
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
  s.userName = "operator";
  s.msgFlags = kFlagAuth | kFlagPriv;
  s.auth = AuthProtocol::SHA256;
  s.authPassphrase = Secret("bench-auth-phrase");
  s.priv = PrivProtocol::AES;
  s.privPassphrase = Secret("bench-priv-phrase");
  // The length is given because the second byte is zero; without it the string would end after one
  // byte.
  const std::string engine("\x80\x00\x1f\x88\x80\x01\x02\x03\x04\x05\x06\x07", 12);
  UsmSession session(s, [] { return 99; });
  // Prepare has to succeed before an engine is adopted. Boots 5 and time 1000 return below in the
  // answer's encryption and header, so the answer fits what the session knows of the engine.
  if (!session.Prepare() || !session.AdoptEngine(engine, 5, 1000)) {
    state.SkipWithError("USM setup failed");
    return;
  }
  // The agent's side of the same keys, to produce a genuine answer.
  auto authKul = usm::LocalizeKey(s.auth, usm::PasswordToKey(s.auth, s.authPassphrase.Reveal())->Reveal(), engine);
  auto privKul =
      usm::LocalizePrivKey(s.auth, s.priv, usm::PasswordToKey(s.auth, s.privPassphrase.Reveal())->Reveal(), engine);
  usm::Authenticator agentAuth;
  usm::Cipher agentCipher;
  static_cast<void>(agentAuth.Init(s.auth, authKul->Reveal()));
  static_cast<void>(agentCipher.Init(s.priv, std::move(*privKul)));
  const auto all = Oids();
  const std::vector<std::string> oids(all.begin(), all.begin() + 10);
  // The scoped PDU is the part that gets encrypted: context engine ID, context name, then the
  // response with request ID 7.
  std::string scoped;
  {
    ber::Writer w(scoped);
    const auto seq = w.Begin(ber::kSequence);
    w.OctetString(engine);
    w.OctetString("");
    w.Raw(ResponsePdu(7, oids));
    w.End(seq);
  }
  // Encryption comes before the message is put together, because the header carries the resulting
  // privacy parameters. Boots and time have to equal those in the header, since the reader
  // decrypts with the header's values.
  auto encrypted = agentCipher.Encrypt(scoped, 5, 1000, 1);
  V3Outgoing answer =
      EncodeV3Message(99, kFlagAuth | kFlagPriv, UsmParams{engine, 5, 1000, s.userName, {}, encrypted->privParams}, 24,
                      encrypted->cipherText, true);
  // Signing comes last: the digest covers the whole message, so any later change to it would make
  // the check fail.
  static_cast<void>(agentAuth.Sign(answer.message, answer.authParamsOffset));

  for (auto _ : state) {
    auto request = session.Build(99, kPduGetRequest, 7, oids);
    // The same signed answer is read in every iteration. Message ID 99 and request ID 7 are those
    // it was built with, as the session is told to expect.
    auto response = session.Interpret(answer.message, 99, 7);
    benchmark::DoNotOptimize(request);
    // A report counts as a failure too, and so does any number of bindings other than the ten
    // sent; otherwise a cheap refusal could be timed as a full decode.
    if (!response || response->report || response->response.Variables.size() != oids.size()) {
      state.SkipWithError("answer not believed");
      break;
    }
  }
}
BENCHMARK(BM_V3AuthPrivSha256Aes128Request);

// Hands a prepared walk to the walker through one binding that each step overwrites, as the
// client decodes every answer over the last one's bindings: what is measured is the walker's own
// work, keeping each binding and laying the table out.
class ReplayClient : public SnmpClient {
 public:
  explicit ReplayClient(std::vector<VarBind> walk) : walk_(std::move(walk)) {}
  Status Connect() override { return {}; }
  Result<SnmpResponse> Get(const std::vector<std::string>&) override { return SnmpResponse{}; }
  // Ignores the root and replays the stored bindings in order. The callback sees `current_`, which
  // the next step overwrites, so it must copy whatever it wants to keep. The first failed status
  // ends the walk and is returned.
  Status Walk(std::string_view, const WalkFunc& fn) override {
    for (const VarBind& next : walk_) {
      // Assigning into the existing string reuses its capacity, so the replay itself adds few
      // allocations to the measurement.
      current_.Name.assign(next.Name);
      current_.Type = next.Type;
      current_.Value = next.Value;
      if (auto st = fn(current_); !st) return st;
    }
    return {};
  }

 private:
  std::vector<VarBind> walk_;
  VarBind current_;
};

// ifTable of a 48-port switch as a walk returns it, column after column; with `holes`, some
// interfaces lack some columns, as on real switches.
std::vector<VarBind> InterfaceTableWalk(bool holes) {
  constexpr int kRows = 48;
  std::vector<VarBind> walk;
  // 21 columns of 48 rows make 1008 bindings. With holes, the 7 columns divisible by 3 each lack
  // the 9 rows divisible by 5, which leaves 945.
  for (int column = 1; column <= 21; ++column) {
    for (int row = 1; row <= kRows; ++row) {
      if (holes && column % 3 == 0 && row % 5 == 0) continue;
      VarBind& vb = walk.emplace_back();
      vb.Name = ".1.3.6.1.2.1.2.2.1." + std::to_string(column) + "." + std::to_string(10100 + row);
      if (column == 2) {
        vb.Type = static_cast<std::uint8_t>(Asn1Type::OctetString);
        vb.Value = Bytes{"GigabitEthernet1/0/" + std::to_string(row)};
      } else if (column == 6) {
        vb.Type = static_cast<std::uint8_t>(Asn1Type::OctetString);
        // The literal begins with a zero byte, so its length is given. The row becomes the sixth
        // byte, which makes each value distinct.
        vb.Value = Bytes{std::string("\x00\x1a\x2b\x3c\x4d", 5) + static_cast<char>(row)};
      } else if (column == 1 || column == 3 || column == 4 || column == 7 || column == 8) {
        vb.Type = static_cast<std::uint8_t>(Asn1Type::Integer);
        // The type tag and the kind of number in Value are set together: signed for Integer,
        // unsigned for counters and time ticks.
        vb.Value = std::int64_t{row};
      } else {
        vb.Type = static_cast<std::uint8_t>(column == 9 ? Asn1Type::TimeTicks : Asn1Type::Counter32);
        vb.Value = std::uint64_t{1000000u + static_cast<unsigned>(row * column)};
      }
    }
  }
  return walk;
}

void BM_WalkPlacement(benchmark::State& state) {
  ReplayClient client(InterfaceTableWalk(state.range(0) != 0));
  fetch::WalkItem item{".1.3.6.1.2.1.2.2", 1, 21, {}};
  // Strides count from 0 and columns from 1, so stride 5 is column 6, the one with raw bytes, and
  // is the only field given "hex".
  for (int stride = 0; stride < 21; ++stride) {
    item.Fields.push_back({"f" + std::to_string(stride), stride, stride == 5 ? "hex" : ""});
  }
  fetch::Walker walker(client, "ifTable", item);
  std::size_t values = 0;
  for (auto _ : state) {
    auto map = walker.FetchItems();
    if (!map) {
      state.SkipWithError(map.error().Text().c_str());
      break;
    }
    // Counts the named values produced rather than the iterations, so the rates with and without
    // holes compare per value.
    values += map->size();
    benchmark::DoNotOptimize(map);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(values));
}
BENCHMARK(BM_WalkPlacement)->ArgName("holes")->Arg(0)->Arg(1);

}  // namespace
}  // namespace rw::snmp
