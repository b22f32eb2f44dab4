/*
 * Feeds argument lists to ParseConfigFlag and checks what comes back: either a path to load, or a
 * request to exit with a status and a message. Help requests and bad command lines both exit and
 * print the usage text, but with different statuses. All cases go through Parse, which fixes the
 * names passed in, so the default path and the usage text can be compared literally.
 */
#include "config/flag.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace rw::config {
namespace {

// "args" holds only what follows the program name; an empty list is a start without flags.
FlagOutcome Parse(std::vector<const char*> args) { return ParseConfigFlag("railwarden", args, "railwarden"); }

TEST(ConfigFlag, AcceptedForms) {
  struct Case {
    std::vector<const char*> args;
    std::string path;
  };
  // "-config=" gives an empty path, not the default: a flag that is present counts even when its
  // value is empty.
  const Case cases[] = {
      {{}, "/etc/zarn/railwarden.yml"},
      {{"-config", "a.yml"}, "a.yml"},
      {{"--config", "a.yml"}, "a.yml"},
      {{"-config=a.yml"}, "a.yml"},
      {{"--config=a.yml"}, "a.yml"},
      {{"-config=a.yml", "--config", "b.yml"}, "b.yml"},  // the last one wins
      {{"-config", "-bogus"}, "-bogus"},                  // the next argument is the value, whatever it is
      {{"-config="}, ""},
      {{"extra", "-bogus"}, "/etc/zarn/railwarden.yml"},  // parsing stops at the first non-flag
      {{"-", "-bogus"}, "/etc/zarn/railwarden.yml"},
      {{"--", "-bogus"}, "/etc/zarn/railwarden.yml"},
      {{"-config", "a.yml", "--", "-config", "b.yml"}, "a.yml"},
  };
  for (const Case& c : cases) {
    const FlagOutcome outcome = Parse(c.args);
    EXPECT_FALSE(outcome.exit) << outcome.message;
    EXPECT_EQ(outcome.path, c.path);
  }
}

TEST(ConfigFlag, HelpPrintsUsageAndExitsZero) {
  for (const char* help : {"-h", "--h", "-help", "--help", "-help=1"}) {
    const FlagOutcome outcome = Parse({help});
    EXPECT_TRUE(outcome.exit);
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.message,
              "Usage of railwarden:\n  -config string\n    \tpath to the configuration file (default "
              "\"/etc/zarn/railwarden.yml\")\n");
  }
}

TEST(ConfigFlag, BadCommandLineExitsTwoWithUsage) {
  struct Case {
    std::vector<const char*> args;
    std::string problem;
  };
  // An unknown flag is reported with one dash and without its value, so "--bogus=1" appears as
  // "-bogus"; a malformed argument is quoted whole.
  const Case cases[] = {
      {{"-bogus"}, "flag provided but not defined: -bogus"},
      {{"-config=a.yml", "--bogus=1"}, "flag provided but not defined: -bogus"},
      {{"-config"}, "flag needs an argument: -config"},
      {{"---config=a"}, "bad flag syntax: ---config=a"},
      {{"-=a"}, "bad flag syntax: -=a"},
  };
  for (const Case& c : cases) {
    const FlagOutcome outcome = Parse(c.args);
    EXPECT_TRUE(outcome.exit);
    EXPECT_EQ(outcome.exitStatus, 2);
    // Only the start is compared, as the help test already checks the full usage text.
    EXPECT_TRUE(outcome.message.starts_with(c.problem + "\nUsage of railwarden:\n")) << outcome.message;
  }
}

}  // namespace
}  // namespace rw::config
