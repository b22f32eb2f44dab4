/*
 * Answers UDP requests on loopback from a handler that a test supplies, and builds the BER
 * responses such handlers send. The constructor binds the socket and starts a thread; Serve then
 * passes each datagram to the handler and sends every string it returns to the sender. Handlers
 * run on that thread, so state they share with the test needs its own synchronization.
 */
#include "support/scripted_agent.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "snmp/ber.hpp"
#include "snmp/message.hpp"

namespace rw::snmp::testing {

// Reads two digits per byte, so "001a" gives 2 bytes; an odd last digit is ignored.
std::string Unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string Hex(std::string_view bytes) {
  std::string out;
  // Unsigned, so that a byte such as 0xff prints as ff and not as a negative number.
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

std::string V2cResponse(std::int64_t requestId, std::int64_t errorStatus, const std::vector<RawBinding>& bindings,
                        std::uint8_t pduType) {
  std::string out;
  ber::Writer w(out);
  const auto msg = w.Begin(ber::kSequence);
  w.Integer(kVersion2c);
  w.OctetString("kertum");
  // Writes into the same string while the outer sequence is still open, so End(msg) has to come
  // after it to enclose the PDU.
  AppendRawPdu(out, pduType, requestId, errorStatus, bindings);
  w.End(msg);
  return out;
}

void AppendRawPdu(std::string& out, std::uint8_t pduType, std::int64_t requestId, std::int64_t errorStatus,
                  const std::vector<RawBinding>& bindings) {
  ber::Writer w(out);
  const auto pdu = w.Begin(pduType);
  w.Integer(requestId);
  w.Integer(errorStatus);
  w.Integer(0);
  const auto list = w.Begin(ber::kSequence);
  for (const RawBinding& b : bindings) {
    const auto vb = w.Begin(ber::kSequence);
    if (!w.Oid(b.oid)) throw std::invalid_argument(b.oid);
    // The content goes out under the caller's tag without a check that the two fit, which lets a
    // test send values that cannot be decoded.
    w.OctetString(b.content, b.tag);
    w.End(vb);
  }
  w.End(list);
  w.End(pdu);
}

ScriptedAgent::ScriptedAgent(Handler handler) : ScriptedAgent(Raw{}, ReadingV2c(std::move(handler))) {}

ScriptedAgent::RawHandler ScriptedAgent::ReadingV2c(Handler handler) {
  return [handler = std::move(handler)](std::string_view datagram) -> std::vector<std::string> {
    auto msg = ParseV2cMessage(datagram);
    if (!msg) return {};
    std::vector<VarBind> vbs;
    if (!DecodeVarBinds(msg->pdu.bindings, vbs)) return {};
    // A GetBulk carries its max-repetitions in the place where other PDUs have the error index,
    // hence the third value.
    Request req{msg->pdu.type, msg->pdu.requestId, msg->pdu.errorIndex, {}};
    for (const VarBind& vb : vbs) req.oids.push_back(vb.Name);
    return handler(req);
  };
}

ScriptedAgent::ScriptedAgent(Raw, RawHandler handler) : handler_(std::move(handler)) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("cannot bind the scripted agent");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, because Serve uses the handler and the socket at once.
  thread_ = std::thread([this] { Serve(); });
}

ScriptedAgent::~ScriptedAgent() {
  stop_ = true;
  // Waits for Serve to leave its loop before the socket is closed; an idle loop notices stop_
  // after at most one poll of 50 ms.
  thread_.join();
  ::close(fd_);
}

void ScriptedAgent::Serve() {
  // Large enough for any UDP datagram over IPv4, so none is cut short.
  std::string buf(65535, '\0');
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) continue;
    // Counted before the handler runs, so requests that are dropped or left unanswered count too,
    // and a client holding an answer finds its request included.
    ++requests_;
    for (const std::string& answer : handler_(std::string_view(buf.data(), static_cast<std::size_t>(n)))) {
      ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
}

}  // namespace rw::snmp::testing
