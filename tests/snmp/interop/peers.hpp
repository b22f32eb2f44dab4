#pragma once
// Real SNMP peers for the interop suite: Debian's snmpd and a pysnmp agent, each started once on
// 127.0.0.1 with a private configuration and shared by every case, plus net-snmp's snmpget and
// snmpwalk as the reference for values.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "snmp/snmp_client.hpp"
#include "support/ports.hpp"

namespace rw::snmp::interop {

// Test-only pass phrases of the agents' users.
inline constexpr const char* kAuthPass = "interop-auth-phrase";
inline constexpr const char* kPrivPass = "interop-priv-phrase";

struct AuthCase {
  AuthProtocol code;
  const char* tool;     // railwarden's text, also net-snmp's -a (after mapping)
  const char* netsnmp;  // createUser / snmpget -a
  const char* pysnmp;   // user name part in the pysnmp agent
};
struct PrivCase {
  PrivProtocol code;
  const char* tool;
  const char* createUser;  // snmpd.conf createUser
  const char* netsnmp;     // snmpget -x
  const char* pysnmp;
};
extern const std::vector<AuthCase> kAuthCases;
extern const std::vector<PrivCase> kPrivCases;

class Process {
 public:
  Process() = default;
  // With `socket` (a bound socket of ours), the process gets it as a socket-activated service
  // does (see support/socket_activation.hpp).
  Process(const std::vector<std::string>& argv, const std::filesystem::path& output, int socket = -1);
  Process(Process&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  Process& operator=(Process&& other) noexcept {
    Stop();
    pid_ = other.pid_;
    other.pid_ = -1;
    return *this;
  }
  ~Process() { Stop(); }
  void Stop();
  void Pause();
  void Resume();
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Runs a shell command built from fixed test strings and returns its standard output.
std::string Capture(const std::string& command);

// The shared agents; started by the suite's environment. snmpd serves a socket bound here; the
// pysnmp agent binds its port itself while it is reserved here (pysnmp binds with SO_REUSEADDR).
struct Peers {
  std::filesystem::path dir;
  std::uint16_t snmpdPort = 0;
  std::optional<rw::testing::ReservedPort> pysnmpReserved;
  std::uint16_t pysnmpPort = 0;
  Process snmpd;
  Process pysnmp;
};
Peers& SharedPeers();

ClientSettings V2cSettings(std::uint16_t port);
ClientSettings V3Settings(std::uint16_t port, const std::string& user, std::uint8_t flags, AuthProtocol auth,
                          PrivProtocol priv);

}  // namespace rw::snmp::interop
