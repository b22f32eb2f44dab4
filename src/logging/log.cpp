// Provisional: the initial standard-error text output only. Replaced by the full set-up.
#include "logging/log.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>

namespace rw::logging {
namespace {
std::atomic<bool> reportCaller{false};
}

std::string_view LevelName(Level level) noexcept {
  static constexpr std::string_view kNames[] = {"panic", "fatal", "error", "warning", "info", "debug", "trace"};
  return kNames[static_cast<int>(level)];
}

std::optional<Level> ParseLevel(std::string_view text) noexcept {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "warn") return Level::Warning;
  for (int i = 0; i <= static_cast<int>(Level::Trace); ++i) {
    if (LevelName(static_cast<Level>(i)) == lower) return static_cast<Level>(i);
  }
  return std::nullopt;
}

CallSite MakeCallSite(const std::source_location& location) {
  return CallSite{location.function_name(), fmt::format("{}:{}", location.file_name(), location.line())};
}

bool Enabled(Level level) noexcept { return level <= Level::Info; }

void SetReportCaller(bool on) noexcept { reportCaller = on; }

void Emit(Level level, const CallSite& site, std::string_view message, const Error* error) noexcept {
  std::string line = fmt::format("level={} msg=\"{}\"", LevelName(level), message);
  if (reportCaller) line += fmt::format(" func=\"{}\" file=\"{}\"", site.func, site.file);
  if (error != nullptr) line += fmt::format(" error=\"{}\"", error->Text());
  line.push_back('\n');
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
  if (level == Level::Fatal) std::_Exit(1);
}

}  // namespace rw::logging

#include "logging/config.hpp"
namespace rw::logging {
void InitLogger(Config& config) {
  if (config.StdoutFormatter.empty()) config.StdoutFormatter = "text";
}
}  // namespace rw::logging
