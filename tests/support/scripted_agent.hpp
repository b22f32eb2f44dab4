#pragma once
// A UDP responder on 127.0.0.1 that answers requests from a script, for the cases real agents will
// not produce on demand (repeated OIDs, error status mid-walk, stray answers, undecodable values,
// forged reports). SNMPv2c requests arrive parsed; any other script sees the raw datagrams.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace rw::snmp::testing {

std::string Unhex(std::string_view hex);
std::string Hex(std::string_view bytes);

struct RawBinding {
  std::string oid;
  std::uint8_t tag = 0x05;
  std::string content;
};
std::string V2cResponse(std::int64_t requestId, std::int64_t errorStatus, const std::vector<RawBinding>& bindings,
                        std::uint8_t pduType = 0xa2);
// Appends a PDU element whose bindings carry the given value elements, as they are.
void AppendRawPdu(std::string& out, std::uint8_t pduType, std::int64_t requestId, std::int64_t errorStatus,
                  const std::vector<RawBinding>& bindings);

class ScriptedAgent {
 public:
  struct Request {
    std::uint8_t pduType = 0;
    std::int64_t requestId = 0;
    std::int64_t maxRepetitions = 0;  // of a GetBulk
    std::vector<std::string> oids;
  };
  // Returns the datagrams to send back (none: stay silent).
  using Handler = std::function<std::vector<std::string>(const Request&)>;
  using RawHandler = std::function<std::vector<std::string>(std::string_view datagram)>;

  struct Raw {};

  explicit ScriptedAgent(Handler handler);
  ScriptedAgent(Raw, RawHandler handler);
  // The raw handler that reads each datagram as an SNMPv2c request for `handler` (and drops what
  // is not one), as the agent does; also for a ScriptedLink.
  static RawHandler ReadingV2c(Handler handler);
  ~ScriptedAgent();
  std::uint16_t Port() const { return port_; }
  int Requests() const { return requests_.load(); }

 private:
  void Serve();
  RawHandler handler_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace rw::snmp::testing
