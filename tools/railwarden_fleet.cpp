// railwarden-fleet: the fleet file as the service reads it, for operators and CI.
//
//   railwarden-fleet check FILE                    lint the whole fleet
//   railwarden-fleet show FILE TYPE NR [SUBTYPE]   what one unit would poll, as YAML
//
// Both load the file with the service's own loader and choose ranges with its own selection, so
// what they say is what a unit does.
#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fleet_check.hpp"
#include "fleet_show.hpp"
#include "logging/config.hpp"
#include "service/key_lines.hpp"

namespace {

constexpr int kExitFindings = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kUsage =
    "usage: railwarden-fleet check FILE\n"
    "       railwarden-fleet show FILE TYPE NR [SUBTYPE]\n"
    "check: one line per finding, FILE:LINE: error|warning: text; exit 1 when there is an error\n"
    "show:  the range, devices, addresses and items unit TYPE NR would poll, as YAML; addresses\n"
    "       are relative to the placeholder host address A.B.C.D; SUBTYPE defaults to TYPE\n"
    "exit 2: bad usage, or a file that cannot be read or decoded\n";

void Print(std::FILE* to, std::string_view text) { std::fwrite(text.data(), 1, text.size(), to); }

int Usage(std::string_view problem) {
  Print(stderr, fmt::format("railwarden-fleet: {}\n", problem));
  Print(stderr, kUsage);
  return kExitUsage;
}

// The fleet as the service loads it, or nullopt after printing the loader's own error.
std::optional<rw::service::Fleet> Load(const std::string& file, rw::service::KeyLines* lines = nullptr) {
  auto fleet = rw::service::LoadFleetConfiguration(file, lines);
  if (fleet) return std::move(*fleet);
  Print(stderr, fmt::format("{}: {}\n", file, fleet.error().Text()));
  return std::nullopt;
}

int Check(const std::string& file) {
  auto fleet = Load(file);
  if (!fleet) return kExitUsage;
  if (rw::tools::CheckFleet(*fleet, nullptr).empty()) return 0;

  // Findings need their lines: load once more, recording where each key stands. A clean fleet,
  // the common case in CI, never pays for the key tree.
  rw::service::KeyLines lines;
  fleet = Load(file, &lines);
  if (!fleet) return kExitUsage;
  bool anyError = false;
  std::string out;
  for (const auto& finding : rw::tools::CheckFleet(*fleet, &lines)) {
    anyError = anyError || finding.severity == rw::tools::Severity::Error;
    out += rw::tools::FormatFinding(file, finding);
    out += '\n';
  }
  Print(stdout, out);
  return anyError ? kExitFindings : 0;
}

int Show(const std::string& file, rw::tools::Unit unit) {
  auto fleet = Load(file);
  if (!fleet) return kExitUsage;
  auto text = rw::tools::ShowUnit(*fleet, unit);
  if (!text) {
    Print(stderr, text.error().Text() + "\n");
    return kExitFindings;
  }
  Print(stdout, *text);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The loader logs what it skips; the findings say it here, each with its line.
  rw::logging::Config quiet;
  quiet.DisableStdout = true;
  rw::logging::InitLogger(quiet);

  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
    Print(stdout, kUsage);
    return 0;
  }
  if (args.empty()) return Usage("a command is required");
  if (args[0] == "check") {
    if (args.size() != 2) return Usage("check takes one FILE");
    return Check(args[1]);
  }
  if (args[0] == "show") {
    if (args.size() != 4 && args.size() != 5) return Usage("show takes FILE TYPE NR [SUBTYPE]");
    return Show(args[1], {args[2], args[3], args.size() == 5 ? args[4] : args[2]});
  }
  return Usage(fmt::format("unknown command {}", args[0]));
}
