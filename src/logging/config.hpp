#pragma once
// The `logging` section of the service configuration and the set-up that applies it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rw::logging {

// One size-rotated JSON log file.
struct LogFile {
  std::string Filename;
  std::optional<std::string> LevelFilter;  // absent: info
  std::optional<std::int64_t> SizeLimit;   // MiB; absent: 5
};

struct Config {
  std::string StdoutLevel;  // empty or not a level: error
  bool DisableStdout = false;
  std::string StdoutFormatter;  // "text" or "json"; empty becomes "text"
  std::vector<LogFile> LogFiles;
};

template <typename Fields>
void Describe(Fields& f, LogFile& c) {
  f.Field("filename", c.Filename);
  f.Field("level_filter", c.LevelFilter);
  f.Field("size_limit_in_mb", c.SizeLimit);
}

template <typename Fields>
void Describe(Fields& f, Config& c) {
  f.Field("stdout_level", c.StdoutLevel);
  f.Field("disable_stdout", c.DisableStdout);
  f.Field("stdout_formatter", c.StdoutFormatter);
  f.Field("log_files", c.LogFiles);
}

// Replaces the initial standard-error output with the configured ones. Called once, before any
// other thread starts; an empty StdoutFormatter is set to "text" in the caller's record.
void InitLogger(Config& config);

}  // namespace rw::logging
