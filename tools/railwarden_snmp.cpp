// railwarden-snmp: asks one device with exactly the service's SNMP client, so that an operator on
// the train sees what the service would see.
//
//   railwarden-snmp [options] get HOST[:PORT] OID...
//   railwarden-snmp [options] walk HOST[:PORT] [ROOT]
//
// Pass phrases come only from RAILWARDEN_SNMP_AUTH_PASS and RAILWARDEN_SNMP_PRIV_PASS: an argv
// is visible to every user of the machine.
#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/duration.hpp"
#include "logging/config.hpp"
#include "service/config.hpp"
#include "snmp/security_names.hpp"
#include "snmp/snmp_client.hpp"
#include "snmp_tool_format.hpp"
#include "train/address.hpp"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The defaults shown are the ones the tool and the service use.
const std::string kUsage = fmt::format(
    "usage: railwarden-snmp [options] get HOST[:PORT] OID...\n"
    "       railwarden-snmp [options] walk HOST[:PORT] [ROOT]\n"
    "options:\n"
    "  -v 2c|3           SNMP version (default 2c)\n"
    "  -c COMMUNITY      SNMPv2c community (default {})\n"
    "  -u USER           SNMPv3 user\n"
    "  -l LEVEL          noAuthNoPriv|authNoPriv|authPriv|reportable\n"
    "  -a PROTOCOL       NoAuth|MD5|SHA|SHA224|SHA256|SHA384|SHA512\n"
    "  -x PROTOCOL       NoPriv|DES|AES|AES192|AES256|AES192C|AES256C\n"
    "  -t DURATION       time-out of each attempt (default 5s)\n"
    "  -r N              retries: send a request without an answer up to N more times (default 0)\n"
    "  -b N              walk with GetBulk of N repetitions (default 0: GetNext)\n"
    "pass phrases: environment variables RAILWARDEN_SNMP_AUTH_PASS and RAILWARDEN_SNMP_PRIV_PASS\n",
    rw::service::kDefaultCommunity);

int Usage(std::string_view problem) {
  std::fprintf(stderr, "railwarden-snmp: %.*s\n%.*s", static_cast<int>(problem.size()), problem.data(),
               static_cast<int>(kUsage.size()), kUsage.data());
  return kExitUsage;
}

int Failure(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  return kExitFailure;
}

// fwrite, not puts: a value may hold NUL bytes.
void PrintLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

// A binding on standard output, or, when its value cannot be decoded, why on standard error
// (false): the other bindings are still printed, and the exit status tells.
bool Print(const rw::snmp::VarBind& vb) {
  auto line = rw::tools::FormatBinding(vb);
  if (!line) {
    std::fprintf(stderr, "railwarden-snmp: %s\n", line.error().Text().c_str());
    return false;
  }
  PrintLine(*line);
  return true;
}

// A decimal count from 0 to `most`.
std::optional<std::int32_t> Count(std::string_view text, std::int32_t most) {
  std::int32_t n = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 0 || n > most) return std::nullopt;
  return n;
}

const char* Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// What the command line asks for: the client's settings, the command and its operands.
struct Request {
  rw::snmp::ClientSettings settings;
  std::string_view command;
  std::string_view address;
  std::vector<std::string> operands;
};

// Options: one option's value into the settings; the problem with it, if any.
std::optional<std::string> ApplyOption(char option, std::string_view value, rw::snmp::ClientSettings& settings) {
  switch (option) {
    case 'v':
      if (value == "2c") {
        settings.Version = rw::snmp::kVersion2c;
      } else if (value == "3") {
        settings.Version = rw::snmp::kVersion3;
      } else {
        return fmt::format("unsupported version {}", value);
      }
      return std::nullopt;
    case 'c':
      settings.Community = value;
      return std::nullopt;
    case 'u':
      settings.userName = value;
      return std::nullopt;
    case 'l': {
      const auto flags = rw::snmp::ParseSecurityLevel(value);
      if (!flags) return fmt::format("unknown security level {}", value);
      settings.msgFlags = *flags;
      return std::nullopt;
    }
    case 'a': {
      const auto protocol = rw::snmp::ParseAuthProtocol(value);
      if (!protocol) return fmt::format("unknown authentication protocol {}", value);
      settings.auth = *protocol;
      return std::nullopt;
    }
    case 'x': {
      const auto protocol = rw::snmp::ParsePrivProtocol(value);
      if (!protocol) return fmt::format("unknown privacy protocol {}", value);
      settings.priv = *protocol;
      return std::nullopt;
    }
    case 't': {
      auto d = rw::ParseDuration(value);
      if (!d || d->count() < 0) return fmt::format("invalid time-out {}", value);
      settings.Timeout = *d;
      return std::nullopt;
    }
    case 'r': {
      const std::optional<std::int32_t> n = Count(value, rw::snmp::kMaxRetries);
      if (!n) return fmt::format("invalid retries {} (0 to {})", value, rw::snmp::kMaxRetries);
      settings.retries = *n;
      return std::nullopt;
    }
    case 'b': {
      const std::optional<std::int32_t> n = Count(value, std::numeric_limits<std::int32_t>::max());
      if (!n) return fmt::format("invalid repetitions {}", value);
      settings.maxRepetitions = *n;
      return std::nullopt;
    }
    default:
      return fmt::format("unknown option -{}", option);
  }
}

// The options, then the command, the address and the operands; or the exit status when the tool
// ends here (the usage asked for, or a usage error).
std::expected<Request, int> ParseCommandLine(const std::vector<std::string_view>& args) {
  Request request;
  request.settings.Community = rw::service::kDefaultCommunity;
  request.settings.Timeout = std::chrono::seconds(5);
  std::size_t i = 0;
  for (; i < args.size() && args[i].size() >= 2 && args[i][0] == '-'; ++i) {
    const std::string_view opt = args[i];
    if (opt == "-h" || opt == "--help") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      return std::unexpected(0);
    }
    if (opt.size() != 2 || std::string_view("vculaxtrb").find(opt[1]) == std::string_view::npos) {
      return std::unexpected(Usage(fmt::format("unknown option {}", opt)));
    }
    if (i + 1 >= args.size()) return std::unexpected(Usage(fmt::format("option {} needs a value", opt)));
    if (auto problem = ApplyOption(opt[1], args[++i], request.settings)) return std::unexpected(Usage(*problem));
  }
  if (args.size() - i < 2) return std::unexpected(Usage("a command and a host are required"));
  request.command = args[i];
  request.address = args[i + 1];
  request.operands.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 2, args.end());
  if (request.command == "get") {
    if (request.operands.empty()) return std::unexpected(Usage("get needs at least one OID"));
  } else if (request.command == "walk") {
    if (request.operands.size() > 1) return std::unexpected(Usage("walk takes at most one root"));
  } else {
    return std::unexpected(Usage(fmt::format("unknown command {}", request.command)));
  }
  return request;
}

// Settings: the device's address, read as the service reads a device's HOST[:PORT] (so an address
// the tool takes is one the fleet file can hold), and the pass phrases from the environment. The
// usage error's exit status when the address is not one.
std::optional<int> SettleTarget(Request& request) {
  auto hostPort = rw::train::getAddressAndPort(request.address);
  if (!hostPort) {
    return Usage(fmt::format("invalid address {} (HOST[:PORT], HOST a name or an IPv4 address): {}", request.address,
                             hostPort.error().Text()));
  }
  request.settings.target = std::move(hostPort->host);
  request.settings.Port = hostPort->port;
  request.settings.authPassphrase = rw::Secret(Env("RAILWARDEN_SNMP_AUTH_PASS"));
  request.settings.privPassphrase = rw::Secret(Env("RAILWARDEN_SNMP_PRIV_PASS"));
  return std::nullopt;
}

int Get(rw::snmp::SnmpClient& client, const std::vector<std::string>& oids) {
  auto response = client.Get(oids);
  if (!response) return Failure(response.error().Text());
  if (response->ErrorStatus != 0) {
    return Failure(fmt::format("agent answered with error status {}", response->ErrorStatus));
  }
  bool undecodable = false;
  for (const auto& vb : response->Variables) undecodable |= !Print(vb);
  return undecodable ? kExitFailure : 0;
}

// From `root`, or from the start of the MIB when there is none.
int Walk(rw::snmp::SnmpClient& client, const std::vector<std::string>& root) {
  bool undecodable = false;
  auto st = client.Walk(root.empty() ? std::string_view{} : std::string_view(root[0]),
                        [&](const rw::snmp::VarBind& vb) -> rw::Status {
                          undecodable |= !Print(vb);
                          return {};
                        });
  if (!st) return Failure(st.error().Text());
  return undecodable ? kExitFailure : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The decoder's own log lines stay out of the output: an undecodable value is reported by Print,
  // a type the service does not record shows as an empty value.
  rw::logging::Config quiet;
  quiet.DisableStdout = true;
  rw::logging::InitLogger(quiet);

  auto request = ParseCommandLine(std::vector<std::string_view>(argv + 1, argv + argc));
  if (!request) return request.error();
  if (auto status = SettleTarget(*request)) return *status;

  auto client = rw::snmp::NewClient(std::move(request->settings));
  if (auto st = client->Connect(); !st) return Failure(st.error().Text());
  return request->command == "get" ? Get(*client, request->operands) : Walk(*client, request->operands);
}
