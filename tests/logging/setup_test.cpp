/*
 * Checks what InitLogger makes of a Config: which levels reach standard output and the log file,
 * in which layout, and what level the logger itself ends up at. The logger is shared by the whole
 * process, so tests that change it in place hold a ScopedLogger, while the fatal case runs in a
 * child process. The usual path is to capture the descriptors, call InitLogger, log, and then
 * compare the captured text and the file with the expected levels. LevelsIn reduces either layout
 * to a short list such as "info,error", so one expectation serves both.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture.hpp"
#include "logging/config.hpp"
#include "logging/log.hpp"
#include "logging/output.hpp"
#include "support/scoped_logger.hpp"
#include "temp_dir.hpp"

namespace rw::logging {
namespace {

using rw::testing::ScopedLogger;
using testing::CaptureFd;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ReadAll;
using testing::TempDir;

// One line at every level from trace to error.
void LogEveryLevel() {
  LOG_TRACE("at trace");
  LOG_DEBUG("at debug");
  LOG_INFO("at info");
  LOG_WARN("at warning");
  LOG_ERROR("at error");
}

// The levels whose line appears in `text`, in either layout, least severe first.
std::string LevelsIn(const std::string& text) {
  std::string seen;
  for (const char* level : {"trace", "debug", "info", "warning", "error"}) {
    const std::string msg = std::string("at ") + level;
    // The closing quote is part of the search, so a message that merely starts with "at info" does
    // not count. The first form is the text layout's, the second the JSON layout's.
    if (text.find("msg=\"" + msg + "\"") != std::string::npos ||
        text.find("\"message\":\"" + msg + "\"") != std::string::npos) {
      if (!seen.empty()) seen += ",";
      seen += level;
    }
  }
  return seen;
}

// One row of the level table: the settings that go into the Config, then the level the logger must
// report and the levels each output must show, in the form LevelsIn returns.
struct Scenario {
  const char* name;
  const char* stdoutLevel;
  bool disableStdout;
  std::optional<std::string> fileFilter;  // nullopt: no log file; "": a file without level_filter
  Level loggerLevel;
  std::string onStdout;
  std::string inFile;
};
// Names the scenario in test listings (the default prints its bytes, addresses included).
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// The guard is a fixture member, so it is built before the test body runs and destroyed after it,
// even when an assertion fails.
class InitLoggerLevels : public ::testing::TestWithParam<Scenario> {
  const ScopedLogger restore_;
};

TEST_P(InitLoggerLevels, OutputsReceiveTheirLevels) {
  const Scenario& s = GetParam();
  SetReportCaller(true);
  TempDir dir;
  const auto file = dir.Path() / "logs" / "railwarden.log";
  Config config;
  config.StdoutLevel = s.stdoutLevel;
  config.DisableStdout = s.disableStdout;
  if (s.fileFilter) {
    LogFile f;
    f.Filename = file.string();
    // An empty filter leaves LevelFilter at its default, which differs from having no log file at
    // all.
    if (!s.fileFilter->empty()) f.LevelFilter = *s.fileFilter;
    config.LogFiles.push_back(f);
  }
  CaptureFd out(STDOUT_FILENO);
  CaptureFd err(STDERR_FILENO);
  InitLogger(config);
  // The logger's level gates a line before any output sees it. With standard output at "error" and
  // a file without a filter it is Error, so the file gets only "error"; a file asking for "trace"
  // lowers it to Trace, and standard output at "info" still drops the two lower levels.
  EXPECT_EQ(CurrentLevel(), s.loggerLevel);
  LogEveryLevel();
  const std::string stdoutText = out.Text();
  EXPECT_EQ(LevelsIn(stdoutText), s.onStdout) << stdoutText;
  EXPECT_EQ(err.Text(), "");  // the initial standard-error output is gone
  if (s.fileFilter) {
    EXPECT_EQ(LevelsIn(ReadAll(file)), s.inFile);
  }
  // ReadAll gives an empty string when there is no file, so this also holds for the rows without
  // one.
  EXPECT_THAT(stdoutText + ReadAll(file), Not(HasSubstr("failed to parse")));
}

// The last row shows that a disabled standard output still sets the logger's level: nothing is
// printed, yet "debug" makes it Debug, while the file keeps its own info threshold.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, InitLoggerLevels,
    ::testing::Values(Scenario{"DebugStdoutFileWithoutFilter", "debug", false, "", Level::Debug,
                               "debug,info,warning,error", "info,warning,error"},
                      Scenario{"ErrorStdoutHidesInfoFromTheFile", "error", false, "", Level::Error, "error", "error"},
                      Scenario{"TraceFileLowersTheLogger", "info", false, "trace", Level::Trace, "info,warning,error",
                               "trace,debug,info,warning,error"},
                      Scenario{"DisabledStdoutNoFiles", "info", true, std::nullopt, Level::Info, "", ""},
                      Scenario{"AbsentStdoutLevelIsError", "", false, std::nullopt, Level::Error, "error", ""},
                      Scenario{"UnknownFilterIsInfo", "error", false, "verbose", Level::Info, "error",
                               "info,warning,error"},
                      Scenario{"DisabledStdoutStillCounts", "debug", true, "", Level::Debug, "", "info,warning,error"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each round configures the same logger again, so the layout under test must replace the one from
// the round before. The last row relies on this too: after "json", an unknown name has to bring
// back the initial text layout.
TEST(InitLogger, StdoutLayouts) {
  const ScopedLogger restore;
  SetReportCaller(true);
  struct Case {
    std::string formatter;
    std::string stored;
    std::string prefix;
    bool milliseconds;
  };
  const Case cases[] = {
      {"", "text", "time=\"", true},
      {"text", "text", "time=\"", true},
      {"json", "json", "{\"@timestamp\":\"", true},
      {"JSON", "JSON", "time=\"", false},  // not a layout name: the initial text layout stays
  };
  for (const Case& c : cases) {
    Config config;
    config.StdoutLevel = "info";
    config.StdoutFormatter = c.formatter;
    CaptureFd out(STDOUT_FILENO);
    InitLogger(config);
    LOG_INFO("hello <world>");
    const std::string line = out.Text();
    // InitLogger writes into the Config it is given: an empty formatter comes back as "text",
    // whereas "JSON" is left as it was.
    EXPECT_EQ(config.StdoutFormatter, c.stored);
    EXPECT_TRUE(line.starts_with(c.prefix)) << line;
    // "2025-04-25T16:12:32.123" has its point 19 characters after the opening quote.
    const std::size_t stamp = c.prefix.size();
    // For the text layout the prefix is 6 characters long, so the point is looked for at index 25;
    // for JSON it is 15 long, which gives index 34.
    EXPECT_EQ(line[stamp + 19] == '.', c.milliseconds) << line;
    EXPECT_THAT(line, HasSubstr("setup_test.cpp:"));
  }
}

TEST(InitLogger, InitialStateWritesInfoAndAboveToStandardError) {
  const ScopedLogger restore;
  // An earlier test in the same process may have configured the logger, so it is put back to its
  // initial state first.
  ResetLogger();
  SetReportCaller(true);
  CaptureFd err(STDERR_FILENO);
  CaptureFd out(STDOUT_FILENO);
  LogEveryLevel();
  const std::string text = err.Text();
  EXPECT_EQ(LevelsIn(text), "info,warning,error");
  EXPECT_EQ(out.Text(), "");
  EXPECT_THAT(text, HasSubstr("func=\"rw::logging::LogEveryLevel\" file=\"tests/logging/setup_test.cpp:"));
}

// Standard output comes before the files: when its write fails, that line is dropped for the files
// as well. The failure does not last, since the next line after the descriptor is restored reaches
// the file.
TEST(InitLogger, FailedStdoutWriteIsReportedAndSkipsTheFiles) {
  const ScopedLogger restore;
  SetReportCaller(true);
  TempDir dir;
  const auto file = dir.Path() / "r.log";
  Config config;
  config.StdoutLevel = "info";
  LogFile f;
  f.Filename = file.string();
  config.LogFiles.push_back(f);
  CaptureFd err(STDERR_FILENO);
  // The duplicate keeps the real standard output open while descriptor 1 points elsewhere; without
  // it there would be nothing to restore.
  const int saved = ::dup(STDOUT_FILENO);
  const int readOnly = ::open("/dev/null", O_RDONLY);
  ::dup2(readOnly, STDOUT_FILENO);  // every write to standard output fails
  InitLogger(config);
  LOG_INFO("lost line");
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(readOnly);
  LOG_INFO("kept line");
  // Equality, not a substring, proves that the lost line is reported once and the kept line causes
  // no report.
  EXPECT_EQ(err.Text(), "Failed to fire hook: write /dev/stdout: bad file descriptor\n");
  const std::string logged = ReadAll(file);
  EXPECT_THAT(logged, Not(HasSubstr("lost line")));
  EXPECT_THAT(logged, HasSubstr("kept line"));
}

TEST(InitLogger, FileSettingsThatNameNoFileOrNoSize) {
  const ScopedLogger restore;
  SetReportCaller(true);
  TempDir dir;
  Config config;
  config.StdoutLevel = "info";
  LogFile unnamed;
  unnamed.LevelFilter = "trace";
  LogFile zero;
  zero.Filename = (dir.Path() / "zero.log").string();
  zero.SizeLimit = 0;
  config.LogFiles = {unnamed, zero};
  CaptureFd out(STDOUT_FILENO);
  InitLogger(config);
  // Had the unnamed file's "trace" counted, the logger would be at Trace here.
  EXPECT_EQ(CurrentLevel(), Level::Info);  // a file without a name sets no level
  LOG_INFO("written");
  const std::string text = out.Text();
  EXPECT_THAT(text, HasSubstr("log file without filename ignored"));
  EXPECT_THAT(text, HasSubstr("size_limit_in_mb 0 for"));
  EXPECT_THAT(ReadAll(dir.Path() / "zero.log"), HasSubstr("written"));  // the default limit applies
}

// At "panic" a fatal line is below the threshold and prints nothing, yet the process must still
// exit with 1. EXPECT_EXIT runs the block in a child, so the parent's logger keeps its settings.
TEST(Logger, FatalEndsTheProcessEvenWhenHidden) {
  EXPECT_EXIT(
      {
        Config config;
        config.StdoutLevel = "panic";
        InitLogger(config);
        const Error err("boom");
        LOG_FATAL_ERR(err, "cannot start");
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace rw::logging
