/*
 * Runs the two agents the interop tests talk to, snmpd and a Python one, on loopback ports for the
 * whole test program. A global test environment writes the configuration, starts both through
 * Process and waits until each answers a real request; afterwards it stops them and tidies up.
 * Tests find ports and processes in SharedPeers, which is filled in only once SetUp has run. The
 * settings functions and the generated snmpd configuration must agree on community, user names and
 * passphrases.
 */
#include "peers.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>

#include "support/eventually.hpp"
#include "support/socket_activation.hpp"
#include "support/source_files.hpp"

// Handed to posix_spawnp, so the agents inherit the variables SetUp sets before starting them.
extern char** environ;

namespace rw::snmp::interop {

using namespace std::chrono_literals;

// SnmpdConfig creates users from every row here, alone and combined with every row of kPrivCases;
// the lower-case names make up the user names, as in sha512_aes.
const std::vector<AuthCase> kAuthCases = {
    {AuthProtocol::MD5, "MD5", "MD5", "md5"},
    {AuthProtocol::SHA, "SHA", "SHA", "sha"},
    {AuthProtocol::SHA224, "SHA224", "SHA-224", "sha224"},
    {AuthProtocol::SHA256, "SHA256", "SHA-256", "sha256"},
    {AuthProtocol::SHA384, "SHA384", "SHA-384", "sha384"},
    {AuthProtocol::SHA512, "SHA512", "SHA-512", "sha512"},
};
const std::vector<PrivCase> kPrivCases = {
    {PrivProtocol::DES, "DES", "DES", "DES", "des"},
    {PrivProtocol::AES, "AES", "AES", "AES", "aes"},
    {PrivProtocol::AES192, "AES192", "AES192", "AES-192", "aes192"},
    {PrivProtocol::AES256, "AES256", "AES256", "AES-256", "aes256"},
    {PrivProtocol::AES192C, "AES192C", "AES192C", "AES-192-C", "aes192c"},
    {PrivProtocol::AES256C, "AES256C", "AES256C", "AES-256-C", "aes256c"},
};

// Starts `argv` with its output and errors in one file. A socket of 0 or more is handed down at
// the descriptor ActivatedCommand's wrapping expects; a negative one means a plain start.
Process::Process(const std::vector<std::string>& argv, const std::filesystem::path& output, int socket) {
  const std::vector<std::string> command = socket < 0 ? argv : testing::ActivatedCommand(argv);
  std::vector<char*> args;
  // These point into `command`, which therefore has to live until the spawn call returns.
  for (const std::string& a : command) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The actions run in order: descriptor 1 must already be the file when 2 is made a copy of it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // Descriptors 0 to 2 are taken, so the socket is above 3 or is 3 (then dup2 clears close-on-exec).
  if (socket >= 0) posix_spawn_file_actions_adddup2(&actions, socket, testing::kActivatedDescriptor);
  // With -1 a process that failed to start is simply skipped by Stop.
  if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

// SIGCONT comes first because a paused process would not act on SIGTERM until it is continued.
// Setting the pid to -1 makes a second call do nothing, and keeps a pid since reused by another
// process from being signalled.
void Process::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGCONT);
  ::kill(pid_, SIGTERM);
  int status = 0;
  // After that comes SIGKILL, which a process can neither catch nor ignore, so the last wait may
  // block.
  for (int i = 0; i < 100; ++i) {  // up to 5 s, then no more waiting
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

void Process::Pause() { ::kill(pid_, SIGSTOP); }
void Process::Resume() { ::kill(pid_, SIGCONT); }

// Returns standard output only. A command that cannot be started gives an empty string, just like
// one that prints nothing.
std::string Capture(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The community has to match the rocommunity line in SnmpdConfig.
ClientSettings V2cSettings(std::uint16_t port) {
  ClientSettings s;
  s.target = "127.0.0.1";
  s.Port = port;
  s.Timeout = 2s;
  s.Community = "kertum";
  return s;
}

// The flags must suit the user: one named `_nopriv` is created without a privacy passphrase, while
// sha512_aes has both.
ClientSettings V3Settings(std::uint16_t port, const std::string& user, std::uint8_t flags, AuthProtocol auth,
                          PrivProtocol priv) {
  ClientSettings s = V2cSettings(port);
  s.Version = kVersion3;
  s.msgFlags = flags;
  s.userName = user;
  s.auth = auth;
  s.authPassphrase = Secret(kAuthPass);
  s.priv = priv;
  s.privPassphrase = Secret(kPrivPass);
  return s;
}

namespace {

// Six authentication protocols give 6 `_nopriv` users and, with six privacy protocols, 36 more,
// besides noauth. The last word of a rouser line is the lowest security level accepted from that
// user.
std::string SnmpdConfig() {
  std::string conf =
      "rocommunity kertum 127.0.0.1\n"
      "sysName railwarden-interop\n"
      "sysLocation rack 7\n"
      "sysContact ops@example.org\n"
      "createUser noauth\n"
      "rouser noauth noauth\n";
  for (const AuthCase& a : kAuthCases) {
    conf += fmt::format("createUser {}_nopriv {} \"{}\"\nrouser {}_nopriv auth\n", a.pysnmp, a.netsnmp, kAuthPass,
                        a.pysnmp);
    for (const PrivCase& p : kPrivCases) {
      conf += fmt::format("createUser {}_{} {} \"{}\" {} \"{}\"\nrouser {}_{} priv\n", a.pysnmp, p.pysnmp, a.netsnmp,
                          kAuthPass, p.createUser, kPrivPass, a.pysnmp, p.pysnmp);
    }
  }
  return conf;
}

// A finished Connect is not enough: the agent counts as up once it returns a value. The short
// time-out keeps each failed try cheap while it is still starting.
bool Answers(std::uint16_t port) {
  ClientSettings s = V2cSettings(port);
  s.Timeout = 200ms;
  auto c = NewClient(s);
  return c->Connect() && c->Get({"1.3.6.1.2.1.1.5.0"}).has_value();
}

bool WaitUntilAnswering(std::uint16_t port) {
  return testing::Eventually([port] { return Answers(port); }, std::chrono::seconds(60));
}

class PeersEnvironment : public ::testing::Environment {
 public:
  // The order matters: directories, environment and configuration have to be in place before the
  // agents start, since they read them at start-up.
  void SetUp() override {
    Peers& p = SharedPeers();
    // An array, because mkdtemp writes the final name over the X's.
    char tmpl[] = "/tmp/rw-snmp-interop-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    p.dir = tmpl;
    std::filesystem::create_directories(p.dir / "persist");
    std::filesystem::create_directories(p.dir / "tools");
    // net-snmp's tools and agent keep state under these; never the system's /var/lib/snmp.
    ::setenv("SNMP_PERSISTENT_DIR", (p.dir / "tools").c_str(), 1);
    ::setenv("SNMPCONFPATH", (p.dir / "tools").c_str(), 1);
    ::setenv("MIBS", "", 1);
    ::setenv("MIBDIRS", (p.dir / "no-mibs").c_str(), 1);
    ::setenv("RW_TEST_AUTH_PASS", kAuthPass, 1);
    ::setenv("RW_TEST_PRIV_PASS", kPrivPass, 1);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // snmpd opens it.
    std::ofstream(p.dir / "snmpd.conf") << SnmpdConfig();

    const std::string script = testing::SourcePath("tests/snmp/pysnmp_agent.py").string();
    // Bound here and handed over, so the port is known for the arguments below and no other
    // process can take it before snmpd is running. Our own copy is closed after the spawn.
    const int snmpdSocket = testing::BindLoopback(SOCK_DGRAM, p.snmpdPort);
    p.snmpd = Process({"snmpd", "-f", "-Lf", (p.dir / "snmpd.log").string(), "-C", "-c",
                       (p.dir / "snmpd.conf").string(), "--persistentDir=" + (p.dir / "persist").string(), "-M",
                       (p.dir / "no-mibs").string(), "-m", "", fmt::format("udp:127.0.0.1:{}", p.snmpdPort)},
                      p.dir / "snmpd.out", snmpdSocket);
    ::close(snmpdSocket);
    // Kept in Peers, so the reservation lasts beyond this function.
    p.pysnmpReserved.emplace(SOCK_DGRAM);
    p.pysnmpPort = p.pysnmpReserved->Port();
    p.pysnmp = Process({"/usr/bin/python3", script, std::to_string(p.pysnmpPort)}, p.dir / "pysnmp.out");
    // One after the other, each with up to 60 s; if snmpd never answers, the second is not tried.
    if (WaitUntilAnswering(p.snmpdPort) && WaitUntilAnswering(p.pysnmpPort)) return;
    FAIL() << "the SNMP agents did not start; see " << p.dir;
  }

  void TearDown() override {
    Peers& p = SharedPeers();
    // Both agents are stopped before their directory goes, as they write logs and state there.
    p.snmpd.Stop();
    p.pysnmp.Stop();
    std::error_code ec;
    // After a failure the directory stays, so that the logs can be read. The error code keeps a
    // failed removal from throwing.
    if (!::testing::UnitTest::GetInstance()->Failed()) std::filesystem::remove_all(p.dir, ec);
  }
};

// The variable exists only to make this call before main runs; googletest takes ownership of the
// environment.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PeersEnvironment);

}  // namespace

// Built on first use, so it does not depend on the order in which other files' globals are
// initialised.
Peers& SharedPeers() {
  static Peers peers;
  return peers;
}

}  // namespace rw::snmp::interop
