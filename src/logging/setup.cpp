// InitLogger: from the initial standard-error state to the configured outputs.
#include <unistd.h>

#include <limits>
#include <memory>

#include "logging/config.hpp"
#include "logging/detail/rotating_file.hpp"
#include "logging/log.hpp"
#include "logging/output.hpp"

namespace rw::logging {
namespace {

constexpr Level defaultLogLevel = Level::Info;
constexpr std::int64_t kDefaultSizeLimitMiB = 5;
constexpr std::int64_t kMiB = 1024 * 1024;
constexpr RotationPolicy kFilePolicy{};  // 3 rotated files kept, 1 day at most, no compression

// The level standard output uses; also where the logger's own level starts.
Level StdoutLevel(std::string_view text) { return ParseLevel(text).value_or(Level::Error); }

void setLowestLevel(std::string_view stdoutLevel, const std::vector<LogFile>& logFiles) {
  Level lowest = StdoutLevel(stdoutLevel);
  for (const LogFile& file : logFiles) {
    if (!file.LevelFilter || file.Filename.empty()) continue;
    const Level level = ParseLevel(*file.LevelFilter).value_or(defaultLogLevel);
    if (level > lowest) lowest = level;
  }
  SetLevel(lowest);
}

void configureStdoutLevel(std::string_view stdoutLevel, Layout layout) {
  const std::optional<Level> parsed = ParseLevel(stdoutLevel);
  if (!parsed) LOG_WARN("failed to parse stdout loglevel {}, using error level", stdoutLevel);
  AddOutput(
      Output{parsed.value_or(Level::Error), layout, std::make_shared<FdSink>(STDOUT_FILENO, "/dev/stdout"), true});
}

// A limit of 0 or less would refuse every line: such a file gets the default limit instead.
std::int64_t SizeLimitBytes(const LogFile& file) {
  std::int64_t mib = file.SizeLimit.value_or(kDefaultSizeLimitMiB);
  if (mib <= 0) {
    LOG_WARN("size_limit_in_mb {} for {} is not positive, using {}", mib, file.Filename, kDefaultSizeLimitMiB);
    mib = kDefaultSizeLimitMiB;
  }
  if (mib > std::numeric_limits<std::int64_t>::max() / kMiB) return std::numeric_limits<std::int64_t>::max();
  return mib * kMiB;
}

void addLogFile(const LogFile& file) {
  // An empty name names no file: rather than inventing a path, the entry is left out.
  if (file.Filename.empty()) {
    LOG_WARN("log file without filename ignored");
    return;
  }
  Level level = defaultLogLevel;
  if (file.LevelFilter) {
    if (const std::optional<Level> parsed = ParseLevel(*file.LevelFilter)) {
      level = *parsed;
    } else {
      LOG_WARN("failed to parse loglevel {} for {}, using info as default", *file.LevelFilter, file.Filename);
    }
  }
  RotationPolicy policy = kFilePolicy;
  policy.maxBytes = SizeLimitBytes(file);
  AddOutput(Output{level, Layout::Json, std::make_shared<RotatingFile>(file.Filename, policy), false});
}

}  // namespace

void InitLogger(Config& config) {
  ClearOutputs();
  if (config.StdoutFormatter.empty()) config.StdoutFormatter = "text";
  Layout layout = Layout::InitialText;
  if (config.StdoutFormatter == "json") layout = Layout::Json;
  if (config.StdoutFormatter == "text") layout = Layout::Text;
  setLowestLevel(config.StdoutLevel, config.LogFiles);
  if (!config.DisableStdout) configureStdoutLevel(config.StdoutLevel, layout);
  for (const LogFile& file : config.LogFiles) addLogFile(file);
}

}  // namespace rw::logging
