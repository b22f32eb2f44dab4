/*
 * Finds the configuration file's path on the command line. ParseConfigFlag only computes an
 * outcome, without output or ending the process; GetConfigFilePathFromFlag passes it the arguments
 * after argv[0] and acts on the result. Help and errors are built by Exit, so their outcome has a
 * message and no path.
 */
#include "config/flag.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>

namespace rw::config {
namespace {

constexpr int kExitHelp = 0;
constexpr int kExitUsage = 2;

std::string Usage(std::string_view program, std::string_view serviceName) {
  return fmt::format("Usage of {}:\n  -{} string\n    \t{} (default \"{}\")\n", program, kConfigFlagName,
                     kConfigFlagUsage, DefaultConfigFilePath(serviceName));
}

FlagOutcome Exit(int status, std::string message) {
  FlagOutcome outcome;
  outcome.exit = true;
  outcome.exitStatus = status;
  outcome.message = std::move(message);
  return outcome;
}

FlagOutcome Bad(std::string_view program, std::string_view serviceName, std::string_view problem) {
  return Exit(kExitUsage, fmt::format("{}\n{}", problem, Usage(program, serviceName)));
}

}  // namespace

std::string DefaultConfigFilePath(std::string_view serviceName) {
  return fmt::format("/etc/zarn/{}.{}", serviceName, "yml");
}

FlagOutcome ParseConfigFlag(std::string_view program, std::span<const char* const> args, std::string_view serviceName) {
  FlagOutcome outcome;
  outcome.path = DefaultConfigFilePath(serviceName);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i] != nullptr ? args[i] : "";
    // A lone "-" and a null entry, read as empty text, also count as non-flag arguments and end
    // the parsing.
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") break;
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    // At most two hyphens were removed, so "---config" still starts with one here and is refused,
    // as is "-=x".
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Bad(program, serviceName, fmt::format("bad flag syntax: {}", arg));
    }
    std::string_view value;
    // Only the first "=" splits, so "--config=/a=b" gives "/a=b". "-config=" has a value, an empty
    // one, and does not take the next argument.
    const std::size_t eq = name.find('=');
    const bool hasValue = eq != std::string_view::npos;
    if (hasValue) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name != kConfigFlagName) {
      if (name == "h" || name == "help") {
        return Exit(kExitHelp, Usage(program, serviceName));
      }
      return Bad(program, serviceName, fmt::format("flag provided but not defined: -{}", name));
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) {
        return Bad(program, serviceName, fmt::format("flag needs an argument: -{}", name));
      }
      // The next argument is taken whatever it looks like: "-config -h" sets the path to "-h".
      // Advancing `i` keeps it from being parsed again as a flag.
      value = args[++i] != nullptr ? args[i] : "";
    }
    outcome.path = std::string(value);
  }
  return outcome;
}

std::string GetConfigFilePathFromFlag(std::string_view serviceName, int argc, const char* const* argv) {
  const std::string_view program = argc > 0 && argv[0] != nullptr ? argv[0] : serviceName;
  const std::span<const char* const> args =
      argc > 1 ? std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1))
               : std::span<const char* const>();
  FlagOutcome outcome = ParseConfigFlag(program, args, serviceName);
  if (outcome.exit) {
    const std::string& text = outcome.message;
    // write() may accept only part of the text, so the rest is offered again; a failure just ends
    // the output, since the process must still exit.
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // _Exit runs no static destructors or atexit handlers.
    std::_Exit(outcome.exitStatus);
  }
  return std::move(outcome.path);
}

}  // namespace rw::config
