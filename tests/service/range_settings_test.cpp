/*
 * Checks how Fleet::GetRangeSettings picks the settings for a train: the type is looked up by its
 * exact name, the rsu number is parsed, and the type's range keys are walked until one covers that
 * number. The fleets built here give each range its own key as sub-type, so the result shows which
 * key won. A bad key is logged and skipped, whereas a bad number or a missing type is returned as
 * an error.
 */
#include <gtest/gtest.h>

#include "service/decimal.hpp"
#include "service/fleet.hpp"
#include "support/log_capture.hpp"

namespace rw::service {
namespace {

// A fleet of one train type whose range keys are `keys`; each range's sub-type is its key.
Fleet FleetWithKeys(const std::vector<std::string>& keys) {
  Fleet fleet;
  // The type is created even when `keys` is empty, so such a fleet fails on the missing range and
  // not on the missing type.
  TrainType& type = fleet.TrainTypes["TYPEA"];
  for (const std::string& key : keys) type.Ranges[key].SubType = key;
  return fleet;
}

struct Selection {
  std::vector<std::string> keys;
  std::string rsu;
  std::string chosen;  // sub-type of the chosen range; empty: no range
};

// Key and number are compared as integers, so "0042" meets "42" and "+7" meets "7". Both ends of a
// range belong to it: "1200-1299" covers 1200 and 1299 but not 1300. "-5" is the single number
// minus five, "10-5" covers nothing, and a signed start such as "+1-5" makes no range.
TEST(GetRangeSettings, ChoosesTheCoveringKey) {
  for (const Selection& c : std::vector<Selection>{
           {{"42"}, "0042", "42"},
           {{"40-45"}, "0042", "40-45"},
           {{"007"}, "7", "007"},
           {{"+7"}, "7", "+7"},
           {{"7"}, "+7", "7"},
           {{"-5"}, "-5", "-5"},
           {{"-5"}, "5", ""},
           {{"1200-1299"}, "1200", "1200-1299"},
           {{"1200-1299"}, "1299", "1200-1299"},
           {{"1200-1299"}, "1300", ""},
           {{"10-5"}, "7", ""},
           {{"+1-5"}, "3", ""},
           {{"5-", "-", "5 - 10", "1-2-3", "x", "3-4"}, "3", "3-4"},
           {{}, "3", ""},
           {{"99999999999999999999-1", "1-99999999999999999999", "1"}, "1", "1"},
       }) {
    Fleet fleet = FleetWithKeys(c.keys);
    auto range = fleet.GetRangeSettings("TYPEA", c.rsu);
    if (c.chosen.empty()) {
      ASSERT_FALSE(range) << c.rsu;
      EXPECT_TRUE(errors::Is(range.error(), ErrTrainTypeRangeNotFound));
      EXPECT_EQ(range.error().Text(), "train type range settings not found");
    } else {
      ASSERT_TRUE(range) << c.rsu << ": " << range.error().Text();
      EXPECT_EQ(range->SubType, c.chosen) << c.rsu;
    }
  }
}

TEST(GetRangeSettings, BadKeysAreLoggedAndSkipped) {
  // Every bad key sorts before the matching one, so each is looked at.
  Fleet fleet = FleetWithKeys({"5-", "-", "5 - 10", "1-2-3", "0099999999999999999999-3", "9-10"});
  testing::LogCapture log;
  auto range = fleet.GetRangeSettings("TYPEA", "9");
  ASSERT_TRUE(range);
  EXPECT_EQ(range->SubType, "9-10");
  // Each bad key gives one message: "5-" fails at its empty end, "-" and the over-long number at
  // their start, "5 - 10" and "1-2-3" as a whole.
  EXPECT_EQ(log.Count("invalid range end value - ignored: "), 1u) << log.Text();
  EXPECT_EQ(log.Count("invalid range start value - ignored: "), 2u) << log.Text();
  EXPECT_EQ(log.Count("invalid range start value - ignored: 0099999999999999999999"), 1u) << log.Text();
  EXPECT_EQ(log.Count("invalid range string - ignored: 5 - 10"), 1u) << log.Text();
  EXPECT_EQ(log.Count("invalid range string - ignored: 1-2-3"), 1u) << log.Text();
}

// All three keys cover 50. "040-60" wins because '0' sorts before '1' and '5'; neither the exact
// key "50" nor the order of insertion counts.
TEST(GetRangeSettings, KeysAreWalkedInByteOrderAndTheFirstMatchWins) {
  Fleet fleet = FleetWithKeys({"1-100", "50", "040-60"});
  auto range = fleet.GetRangeSettings("TYPEA", "50");
  ASSERT_TRUE(range);
  EXPECT_EQ(range->SubType, "040-60");
}

TEST(GetRangeSettings, TrainTypeMustMatchExactly) {
  Fleet fleet = FleetWithKeys({"1"});
  for (const char* type : {"typea", "TYPEA ", "", "TYPEB"}) {
    auto range = fleet.GetRangeSettings(type, "1");
    ASSERT_FALSE(range);
    EXPECT_TRUE(errors::Is(range.error(), ErrTrainTypeSettingsNotFound)) << type;
    EXPECT_EQ(range.error().Text(), "train type settings not found");
  }
  // operator[] adds a type without ranges: the name is now found, so the error changes to the
  // missing range.
  fleet.TrainTypes["NORANGES"];
  auto none = fleet.GetRangeSettings("NORANGES", "1");
  ASSERT_FALSE(none);
  EXPECT_TRUE(errors::Is(none.error(), ErrTrainTypeRangeNotFound));
}

TEST(GetRangeSettings, RsuNumberMustBeADecimalInteger) {
  Fleet fleet = FleetWithKeys({"x", "1"});
  for (const char* rsu : {"1 ", " 1", "12a", "", "0x10", "+-1", "99999999999999999999"}) {
    testing::LogCapture log;
    auto range = fleet.GetRangeSettings("TYPEA", rsu);
    ASSERT_FALSE(range) << rsu;
    // rfind with position 0 is a prefix test; the parser's own words after it are left open.
    EXPECT_EQ(range.error().Text().rfind(std::string("invalid rsu number '") + rsu + "': parsing \"", 0), 0u)
        << range.error().Text();
    // The number is parsed before the walk, so the bad key "x" causes no warning here.
    EXPECT_EQ(log.Count("invalid range string"), 0u) << "no key is looked at";
  }
  auto tooLarge = fleet.GetRangeSettings("TYPEA", "99999999999999999999");
  EXPECT_TRUE(errors::Is(tooLarge.error(), ErrRange));
  auto letters = fleet.GetRangeSettings("TYPEA", "1a");
  EXPECT_TRUE(errors::Is(letters.error(), ErrSyntax));
}

// Comparing the raw pointers shows that the result refers to the fleet's own device entry: a
// change made through one is seen through the other.
TEST(GetRangeSettings, ResultSharesTheFleetsDeviceEntries) {
  Fleet fleet = FleetWithKeys({"1"});
  fleet.TrainTypes["TYPEA"].Ranges["1"].CCU = std::make_shared<DeviceEntry>();
  auto range = fleet.GetRangeSettings("TYPEA", "1");
  ASSERT_TRUE(range);
  EXPECT_EQ(range->CCU.get(), fleet.TrainTypes["TYPEA"].Ranges["1"].CCU.get());
}

}  // namespace
}  // namespace rw::service
