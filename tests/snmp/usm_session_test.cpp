// An SNMPv3 answer is believed only from our engine, for our user, with the right digest, inside
// the time window and at the level we asked with; reports are taken as they come.
#include "snmp/usm_session.hpp"

#include <gtest/gtest.h>

#include "snmp/ber.hpp"

namespace rw::snmp::session {
namespace {

constexpr std::uint8_t kAuthPriv = kFlagAuth | kFlagPriv;
// The length is given because the second octet is zero and would end a C string: 5 octets of
// prefix and 12 of text make 17.
const std::string kEngine("\x80\x00\x1f\x88\x80train-switch", 17);

// The defaults describe the genuine answer to message 7, request 42, so a test changes only the
// field it is about and a refusal can be put down to that field.
struct AnswerSpec {
  std::int32_t msgId = 7;
  std::uint8_t flags = kAuthPriv;
  std::string engine = kEngine;
  std::string user = "monitor";
  std::int64_t boots = 3;
  std::int64_t time = 500;
  std::uint8_t pduType = kPduResponse;
  std::int32_t requestId = 42;
  std::string bindingOid = ".1.3.6.1.2.1.1.5.0";
};

class UsmSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.userName = "monitor";
    settings_.msgFlags = kAuthPriv;
    settings_.auth = AuthProtocol::SHA256;
    settings_.authPassphrase = Secret("test-auth-phrase");
    settings_.priv = PrivProtocol::AES;
    settings_.privPassphrase = Secret("test-priv-phrase");
    session_ = std::make_unique<UsmSession>(settings_, [] { return 7; });
    ASSERT_TRUE(session_->Prepare());
    // Boots 3 and time 500 are the defaults of AnswerSpec too; if one side changes, the genuine
    // answer may fall outside the time window.
    ASSERT_TRUE(session_->AdoptEngine(kEngine, 3, 500));
    // The agent's keys come from the same pass phrases and engine ID as the session's. The privacy
    // key is also derived with the authentication hash, so both calls take settings_.auth.
    auto authKul =
        usm::LocalizeKey(settings_.auth, usm::PasswordToKey(settings_.auth, "test-auth-phrase")->Reveal(), kEngine);
    auto privKul = usm::LocalizePrivKey(settings_.auth, settings_.priv,
                                        usm::PasswordToKey(settings_.auth, "test-priv-phrase")->Reveal(), kEngine);
    ASSERT_TRUE(agentAuth_.Init(settings_.auth, authKul->Reveal()));
    ASSERT_TRUE(agentCipher_.Init(settings_.priv, std::move(*privKul)));
  }

  // What the agent would send, signed and encrypted with the user's real keys.
  std::string Answer(const AnswerSpec& a) {
    std::string scoped;
    ber::Writer w(scoped);
    const auto seq = w.Begin(ber::kSequence);
    w.OctetString(a.engine);
    w.OctetString("");
    const auto pdu = w.Begin(a.pduType);
    w.Integer(a.requestId);
    // Error status and error index, both zero: the answer reports success.
    w.Integer(0);
    w.Integer(0);
    const auto list = w.Begin(ber::kSequence);
    const auto vb = w.Begin(ber::kSequence);
    EXPECT_TRUE(w.Oid(a.bindingOid));
    w.OctetString("sw1");
    w.End(vb);
    w.End(list);
    w.End(pdu);
    w.End(seq);
    std::string salt;
    std::string data = scoped;
    if (a.flags & kFlagPriv) {
      // The cipher's IV depends on boots and time, so these must be the values the header carries.
      // An answer with boots 2 then still decrypts properly and is refused for its age alone.
      auto encrypted =
          agentCipher_.Encrypt(scoped, static_cast<std::uint32_t>(a.boots), static_cast<std::uint32_t>(a.time), 9);
      data = std::move(encrypted->cipherText);
      salt = std::move(encrypted->privParams);
    }
    // 24 octets is the digest length of SHA256 and has to follow settings_.auth if that changes.
    const std::size_t macLength = (a.flags & kFlagAuth) ? 24 : 0;
    V3Outgoing out = EncodeV3Message(a.msgId, a.flags, UsmParams{a.engine, a.boots, a.time, a.user, {}, salt},
                                     macLength, data, (a.flags & kFlagPriv) != 0);
    // Signing comes last, since the digest covers the whole message, ciphertext and header
    // included, and is written into the space reserved for it.
    if (a.flags & kFlagAuth) {
      EXPECT_TRUE(agentAuth_.Sign(out.message, out.authParamsOffset));
    }
    return out.message;
  }

  // True for an accepted report as well, not just for a response.
  bool Believed(const std::string& datagram) { return session_->Interpret(datagram, 7, 42).has_value(); }

  ClientSettings settings_;
  std::unique_ptr<UsmSession> session_;
  usm::Authenticator agentAuth_;
  usm::Cipher agentCipher_;
};

TEST_F(UsmSessionTest, GenuineAnswerIsBelievedAndDecrypted) {
  auto answer = session_->Interpret(Answer({}), 7, 42);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->report);
  ASSERT_EQ(answer->response.Variables.size(), 1u);
  EXPECT_EQ(std::get<Bytes>(answer->response.Variables[0].Value).data, "sw1");
  AnswerSpec idZero;
  // Request ID 0 is accepted in place of 42, whereas 43 is refused in the next test.
  idZero.requestId = 0;
  EXPECT_TRUE(Believed(Answer(idZero)));
}

TEST_F(UsmSessionTest, AnswersThatProveNothingAreDropped) {
  std::string tampered = Answer({});
  // The third octet from the end is the encrypted "s" of "sw1". With AES in CFB mode the flipped
  // bit would decrypt to "rw1", still well formed, so only the digest can give it away.
  tampered[tampered.size() - 3] ^= 0x01;
  EXPECT_FALSE(Believed(tampered)) << "digest";

  AnswerSpec otherEngine;
  otherEngine.engine = std::string("\x80\x00\x1f\x88\x80impostor", 13);
  AnswerSpec otherUser;
  otherUser.user = "intruder";
  AnswerSpec oldBoots;
  oldBoots.boots = 2;
  AnswerSpec stale;
  // 349 is 151 seconds behind the engine's 500, one more than the window of 150 allows.
  stale.time = 500 - 151;
  AnswerSpec lockedOut;
  // Boots above 3 would otherwise count as newer; the maximum value is outside the window whatever
  // the time says.
  lockedOut.boots = 2147483647;
  AnswerSpec plain;
  plain.flags = 0;
  AnswerSpec authOnly;
  authOnly.flags = kFlagAuth;
  AnswerSpec otherMsg;
  otherMsg.msgId = 8;
  AnswerSpec otherRequest;
  otherRequest.requestId = 43;
  AnswerSpec request;
  request.pduType = kPduGetRequest;
  const std::pair<const char*, AnswerSpec> cases[] = {
      {"engine", otherEngine},         {"user", otherUser},
      {"older boots", oldBoots},       {"time window", stale},
      {"boots at maximum", lockedOut}, {"no authentication", plain},
      {"lower level", authOnly},       {"message ID", otherMsg},
      {"request ID", otherRequest},    {"not a response", request},
  };
  for (const auto& [what, shape] : cases) EXPECT_FALSE(Believed(Answer(shape))) << what;
  EXPECT_FALSE(Believed("not BER"));
}

TEST_F(UsmSessionTest, ReportsAreTakenAsTheyCome) {
  AnswerSpec report;
  report.flags = 0;  // agents cannot authenticate a report about a user they do not know
  report.pduType = kPduReport;
  // The request asked with ID 42, yet a report with 0 must get through.
  report.requestId = 0;
  report.bindingOid = ".1.3.6.1.6.3.15.1.1.3.0";
  auto answer = session_->Interpret(Answer(report), 7, 42);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->report);
  EXPECT_EQ(answer->reportOid, ".1.3.6.1.6.3.15.1.1.3.0");
}

TEST_F(UsmSessionTest, NewerEngineTimeMovesTheWindow) {
  AnswerSpec later;
  later.time = 900;
  // This has to come first: believing 900 moves the session's idea of the engine time on from 500,
  // and only then is 700 too old.
  EXPECT_TRUE(Believed(Answer(later)));
  AnswerSpec before;
  before.time = 700;  // was fine before, now 200 s behind the engine
  EXPECT_FALSE(Believed(Answer(before)));
}

}  // namespace
}  // namespace rw::snmp::session
