/*
 * Checks how the service configuration comes out of a YAML text combined with environment entries,
 * and which source wins when both set a key. The tests go through one helper that serves the text
 * from memory, builds a merged tree from it and the environment, and decodes that tree into a
 * config. A failure in either step comes back as an error result, so tests can look for the
 * offending key in its text. One full document is shared between tests, which vary the environment
 * around it; shorter texts cover single rules.
 */
#include "service/config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/loader.hpp"

namespace rw::service {
namespace {

using namespace std::chrono_literals;

// Answers a read of whatever path with the same text, so no test here depends on a file on disk.
class StringFiles : public config::FileSystem {
 public:
  explicit StringFiles(std::string text) : text_(std::move(text)) {}
  Result<std::string> ReadFile(const std::string&) const override { return text_; }

 private:
  std::string text_;
};

// Variables outside the RAILWARDEN__ scheme, tied by name to the key they set.
const config::EnvMapping kMapping = {{"CCU_SNMP_AUTHPASSPHRASE", "service.snmp.auth_pass"},
                                     {"CCU_SNMP_PRIVPASSPHRASE", "service.snmp.priv_pass"}};

// The environment is passed in as NAME=value entries, which keeps a test's variables in its own
// argument list.
Result<Config> Load(std::string yaml, std::vector<std::string_view> env) {
  StringFiles fs(std::move(yaml));
  const std::string paths[] = {"railwarden.yml"};
  Result<config::Node> tree = config::BuildTree("railwarden", &fs, paths, &kMapping, env);
  if (!tree) return Fail(tree.error());
  // Decoding writes into a config made by NewConfig, not into a bare one.
  Config c = NewConfig();
  if (Status s = config::Decode(*tree, c); !s) return Fail(s.error());
  return c;
}

// ResolvedAuthProtocol is set here on purpose, to show that a file cannot fill it. The text must
// end inside the metrics section, because the poll statistics test appends a key with two blanks
// of indentation.
constexpr const char* kFile = R"(
logging:
  stdout_level: debug
  stdout_formatter: json
  log_files:
    - filename: /var/log/railwarden/railwarden.log
      level_filter: trace
      size_limit_in_mb: 1
    - filename: other.log
Service:
  port: 8080
  fleet_file: fleet.yml
  snmp:
    interval: 30s
    timeout: 5s
    user: monitor
    security_level: authPriv
    auth_protocol: SHA
    auth_pass: file-auth
    priv_protocol: AES
    priv_pass: file-priv
    ResolvedAuthProtocol: 6
metrics:
  chainmonitoring: true
  prometheus:
    port: 9100
    enabled: true
)";

TEST(ServiceConfig, DecodesEverySection) {
  Result<Config> c = Load(kFile, {});
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->logging.StdoutLevel, "debug");
  ASSERT_EQ(c->logging.LogFiles.size(), 2u);
  EXPECT_EQ(c->logging.LogFiles[0].LevelFilter, "trace");
  EXPECT_EQ(c->logging.LogFiles[0].SizeLimit, 1);
  // The second log file gives no level_filter, and that stays distinguishable from a given one.
  EXPECT_FALSE(c->logging.LogFiles[1].LevelFilter.has_value());
  EXPECT_EQ(c->service.Port, 8080);  // "Service" fills `service`
  EXPECT_EQ(c->service.FleetFile, "fleet.yml");
  EXPECT_EQ(c->service.snmp.Interval, 30s);
  EXPECT_EQ(c->service.snmp.Timeout, 5s);
  // Passphrases are read through Reveal, unlike the plain text fields.
  EXPECT_EQ(c->service.snmp.PrivPass.Reveal(), "file-priv");
  EXPECT_EQ(c->service.snmp.ResolvedAuthProtocol, snmp::AuthProtocol{});  // never read from a source
  EXPECT_EQ(c->service.snmp.maxRepetitions, 0);                           // GetNext walks unless asked
  EXPECT_EQ(c->service.snmp.retries, 0);                                  // one attempt unless asked
  ASSERT_TRUE(c->metrics.has_value());
  EXPECT_TRUE(c->metrics->ChainMonitoring);
  ASSERT_TRUE(c->metrics->Prometheus.has_value());
  EXPECT_EQ(c->metrics->Prometheus->Port, 9100);
}

TEST(ServiceConfig, EnvironmentOverrides) {
  // A double underscore separates levels and a single one belongs to the key:
  // RAILWARDEN__SERVICE__SNMP__AUTH_PASS sets service.snmp.auth_pass.
  Result<Config> c = Load(kFile, {"RAILWARDEN__SERVICE__PORT=9000", "RAILWARDEN__SERVICE__SNMP__AUTH_PASS=env-auth",
                                  "RAILWARDEN__SERVICE__SNMP__USER=envuser",
                                  "CCU_SNMP_PRIVPASSPHRASE=", "RAILWARDEN__SERVICE__SNMP__MAX_REPETITIONS=25",
                                  "RAILWARDEN__SERVICE__SNMP__RETRIES=3"});
  ASSERT_TRUE(c) << c.error().Text();
  // The environment's lower-cased "service" shadows the file's "Service": an exact key wins.
  EXPECT_EQ(c->service.Port, 9000);
  EXPECT_EQ(c->service.snmp.AuthPass.Reveal(), "env-auth");
  EXPECT_EQ(c->service.snmp.User, "envuser");
  EXPECT_EQ(c->service.snmp.PrivPass.Reveal(), "");
  EXPECT_EQ(c->service.snmp.maxRepetitions, 25);
  EXPECT_EQ(c->service.snmp.retries, 3);

  // Three sources set the same key. The mapped variable beats the prefixed one, which by the case
  // above beats the file.
  c = Load("service:\n  snmp:\n    user: u\n    auth_pass: file\n",
           {"RAILWARDEN__SERVICE__SNMP__AUTH_PASS=env", "CCU_SNMP_AUTHPASSPHRASE=mapped"});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->service.snmp.AuthPass.Reveal(), "mapped");
  // Overriding one key leaves its neighbours from the file in place.
  EXPECT_EQ(c->service.snmp.User, "u");
}

TEST(ServiceConfig, AbsentMetricsSectionStaysAbsent) {
  Result<Config> c = Load("service: {port: 1}\n", {});
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->metrics.has_value());
}

TEST(ServiceConfig, PollStatisticsAreOptInFromTheFileOrTheEnvironment) {
  // The added line continues the metrics mapping at the end of the shared text.
  const std::string withKey = std::string(kFile) + "  poll_statistics: true\n";
  struct Case {
    std::string file;
    std::vector<std::string_view> env;
    bool on;
  };
  // The last row matters most: an explicit false in the environment turns off what the file turned
  // on.
  for (const Case& c : std::vector<Case>{{kFile, {}, false},
                                         {withKey, {}, true},
                                         {kFile, {"RAILWARDEN__METRICS__POLL_STATISTICS=true"}, true},
                                         {withKey, {"RAILWARDEN__METRICS__POLL_STATISTICS=false"}, false}}) {
    Result<Config> config = Load(c.file, c.env);
    ASSERT_TRUE(config) << config.error().Text();
    // Reading through metrics is fine here, as the shared text has that section.
    EXPECT_EQ(config->metrics->pollStatistics, c.on) << c.file << (c.env.empty() ? "" : c.env[0]);
  }
  Result<Config> bad = Load(kFile, {"RAILWARDEN__METRICS__POLL_STATISTICS=sometimes"});
  ASSERT_FALSE(bad);
  // The error names the dotted key path even though the value came from a variable.
  EXPECT_THAT(bad.error().Text(), ::testing::HasSubstr("'metrics.poll_statistics'"));
}

TEST(ServiceConfig, DecodingErrorsNameTheKey) {
  Result<Config> c = Load("service: {port: letters}\n", {});
  ASSERT_FALSE(c);
  EXPECT_THAT(c.error().Text(), ::testing::HasSubstr("'service.port'"));
  // The file's 30s is valid, so this can only fail because the environment's bare 30 replaced it
  // and a duration needs a unit.
  c = Load("service: {snmp: {interval: 30s}}\n", {"RAILWARDEN__SERVICE__SNMP__INTERVAL=30"});
  ASSERT_FALSE(c);
  EXPECT_THAT(c.error().Text(), ::testing::HasSubstr("'service.snmp.interval'"));
}

}  // namespace
}  // namespace rw::service
