#pragma once
// A UDP responder on 127.0.0.1 that answers SNMPv2c requests from a script, for the cases real
// agents will not produce on demand (repeated OIDs, error status mid-walk, stray answers).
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

  explicit ScriptedAgent(Handler handler);
  ~ScriptedAgent();
  std::uint16_t Port() const { return port_; }
  int Requests() const { return requests_.load(); }

 private:
  void Serve();
  Handler handler_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace rw::snmp::testing
