#pragma once
// The one command-line flag of the service: `config`, the path of its configuration file.
#include <span>
#include <string>
#include <string_view>

namespace rw::config {

inline constexpr std::string_view kConfigFlagName = "config";
inline constexpr std::string_view kConfigFlagUsage = "path to the configuration file";

// "/etc/zarn/<service>.yml".
std::string DefaultConfigFilePath(std::string_view serviceName);

// What the command line asks for: run with `path`, or end at once with `exitStatus` after
// `message` has been written to standard error (0 for the help flags, 2 for a bad command line).
struct FlagOutcome {
  std::string path;
  bool exit = false;
  int exitStatus = 0;
  std::string message;
};

// Parses the arguments after the program name: one or two hyphens, the value after "=" or as the
// next argument; parsing stops at the first non-flag argument or after a bare "--"; the last
// `config` wins; -h and -help ask for the usage.
FlagOutcome ParseConfigFlag(std::string_view program, std::span<const char* const> args, std::string_view serviceName);

// The process-level form: writes the message to standard error and ends the process when the
// command line asks for it; otherwise returns the path.
std::string GetConfigFilePathFromFlag(std::string_view serviceName, int argc, const char* const* argv);

}  // namespace rw::config
