/*
 * Follows polled values from RecordUnknownTypes to the exposition text. The first tests hand a
 * ValueMap to the Service, which writes into the DeviceFamilies it shares with the test, and read
 * the result back from the collected text. The later ones drive DeviceFamilies directly: Add
 * creates a family with a fixed kind, Set gives it its one series, and AppendTextFrom writes the
 * text run by run from a cursor until kEnd. A family that was added but never set stays out of the
 * text.
 */
#include "devicemetrics/service.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "metrics/registry.hpp"
#include "metrics/text_format.hpp"
#include "support/log_capture.hpp"
#include "support/parsed_exposition.hpp"
#include "support/scrape_text.hpp"

namespace rw::devicemetrics {
namespace {

// GoogleTest builds a new fixture for each test, so a test starts without families. Within one
// test, all Record calls add to the same ones.
class Recorder : public ::testing::Test {
 protected:
  // Must stay above service, whose initialiser uses it: members are built in the order they are
  // declared.
  std::shared_ptr<DeviceFamilies> families = std::make_shared<DeviceFamilies>("417", "TYPEA", "");
  Service service{families};

  void Record(std::string_view from, const ValueMap& values) {
    service.RecordUnknownTypes(from, values, std::chrono::system_clock::now());
  }
  std::string Text() const { return testing::CollectedText(*families); }
  std::vector<testing::ParsedFamily> Parsed() const { return testing::ParsedExposition(Text()); }
};

// The name is the device, an underscore and the value name, and then each run of characters other
// than letters and digits becomes one underscore. The joining underscore takes part in this:
// "_lead" gives "switches_A__lead" and so "switches_A_lead". The four bytes of two non-ASCII
// letters are one run as well, hence "gr_e".
TEST(FamilyName, ReplacesEveryRunByOneUnderscore) {
  struct Case {
    std::string from, value, name;
  };
  for (const Case& c : std::vector<Case>{
           {"switches_A", "ifInOctets.1", "switches_A_ifInOctets_1"},
           {"CCU_main", "connected", "CCU_main_connected"},
           {"WAPs_car-2", "sys Uptime", "WAPs_car_2_sys_Uptime"},
           {"switches_A", "if__x", "switches_A_if_x"},
           {"switches_A", "temp.", "switches_A_temp_"},
           {"switches_A", "ifTable.3_ifDescr", "switches_A_ifTable_3_ifDescr"},
           {"switches_A", "_lead", "switches_A_lead"},
           {"switches_A",
            "gr\xC3\xBC\xC3\x9F"
            "e",
            "switches_A_gr_e"},
           {"-x", "", "_x_"},
       }) {
    // New families for each row, so the one family found can only come from this row.
    auto families = std::make_shared<DeviceFamilies>("417", "TYPEA", "");
    Service(families).RecordUnknownTypes(c.from, {{c.value, Value(std::int64_t{1})}}, {});
    const auto parsed = testing::ParsedExposition(testing::CollectedText(*families));
    ASSERT_EQ(parsed.size(), 1u) << c.name;
    EXPECT_EQ(parsed[0].name, c.name);
  }
}

// A number goes into the sample and leaves string_value empty. A text goes into string_value, and
// its sample is a constant 1.
TEST_F(Recorder, OneFamilyPerValueWithTheIdentityLabels) {
  Record("switches_A", {{"ifInOctets.1", std::uint64_t{42}}});
  Record("switches_A", {{"ifOperStatus.1", std::string("up")}});
  EXPECT_EQ(Text(),
            "# TYPE switches_A_ifInOctets_1 gauge\n"
            "switches_A_ifInOctets_1{rsu_number=\"417\",string_value=\"\",sub_train_type=\"\",train_type=\"TYPEA\","
            "value_type=\"int\"} 42\n"
            "# TYPE switches_A_ifOperStatus_1 gauge\n"
            "switches_A_ifOperStatus_1{rsu_number=\"417\",string_value=\"up\",sub_train_type=\"\",train_type=\"TYPEA\","
            "value_type=\"string\"} 1\n");
}

// One recorded value, with the two labels and the sample it must lead to.
struct KindCase {
  const char* name;
  Value value;
  std::string valueType;
  std::string stringValue;
  double sample;
};

// The largest uint64, 18446744073709551615, has no exact double and rounds up to 2^64, so the
// expected sample ends in 616. The other samples are exact in binary, which allows a plain
// comparison.
TEST_F(Recorder, EveryKindSetsItsSample) {
  const std::vector<KindCase> cases{
      {"text", std::string("up"), "string", "up", 1},
      {"true", true, "bool", "", 1},
      {"false", false, "bool", "", 0},
      {"float32", 0.5f, "float", "", 0.5},
      {"float64", -2.25, "float", "", -2.25},
      {"int64", std::int64_t{-5}, "int", "", -5},
      {"uint64max", std::numeric_limits<std::uint64_t>::max(), "int", "", 18446744073709551616.0},
  };
  ValueMap values;
  for (const KindCase& c : cases) values.emplace(c.name, c.value);
  Record("d", values);
  const auto parsed = Parsed();
  ASSERT_EQ(parsed.size(), cases.size());
  for (const KindCase& c : cases) {
    // Looked up by name, so the test does not depend on the order in which the map hands out its
    // values.
    auto family =
        std::find_if(parsed.begin(), parsed.end(), [&](const auto& f) { return f.name == std::string("d_") + c.name; });
    ASSERT_NE(family, parsed.end()) << c.name;
    ASSERT_EQ(family->series.size(), 1u);
    const auto& series = family->series[0];
    EXPECT_EQ(series.value, c.sample) << c.name;
    EXPECT_EQ(series.labels.at("value_type"), c.valueType) << c.name;
    EXPECT_EQ(series.labels.at("string_value"), c.stringValue) << c.name;
  }
}

// The int64 3 makes d_v an integer family, which later takes the uint64 4 as well. The text and
// the 1.5 are each logged once and dropped, so the sample is still 4 after the last call.
TEST_F(Recorder, KindIsFixedByTheFirstValue) {
  Record("d", {{"v", std::int64_t{3}}});
  testing::LogCapture log;
  Record("d", {{"v", std::string("x")}});
  Record("d", {{"v", std::uint64_t{4}}});
  Record("d", {{"v", 1.5}});
  EXPECT_EQ(log.Count("metric value for d_v is not a uint64/int64: string"), 1u) << log.Text();
  EXPECT_EQ(log.Count("metric value for d_v is not a uint64/int64: float64"), 1u) << log.Text();
  EXPECT_NE(Text().find("value_type=\"int\"} 4\n"), std::string::npos) << Text();

  // The same for the other three kinds. No conversion is tried, not even from an integer to a
  // float family.
  Record("d", {{"s", std::string("x")}, {"b", true}, {"f", 1.0}});
  testing::LogCapture more;
  Record("d", {{"s", true}, {"b", std::string("y")}, {"f", std::int64_t{1}}});
  EXPECT_EQ(more.Count("metric value for d_s is not a string: bool"), 1u) << more.Text();
  EXPECT_EQ(more.Count("metric value for d_b is not a boolean: string"), 1u) << more.Text();
  EXPECT_EQ(more.Count("metric value for d_f is not a float64/32: int64"), 1u) << more.Text();
}

// The text is part of the labels, so "down" makes a different series from "up", and the old one
// has to go or the family would show both. A boolean keeps its labels and only its sample changes,
// from 1 to 0.
TEST_F(Recorder, ATextThatChangesReplacesItsSeries) {
  Record("d", {{"status", std::string("up")}});
  Record("d", {{"status", std::string("down")}});
  Record("d", {{"connected", true}});
  Record("d", {{"connected", false}});
  std::string text = Text();
  EXPECT_EQ(text.find("string_value=\"up\""), std::string::npos) << text;
  EXPECT_NE(text.find("string_value=\"down\",sub_train_type=\"\",train_type=\"TYPEA\",value_type=\"string\"} 1\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("d_connected{rsu_number=\"417\",string_value=\"\",sub_train_type=\"\",train_type=\"TYPEA\","
                      "value_type=\"bool\"} 0\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(Parsed().size(), 2u);
}

// Both "a.b" and "a-b" become d_a_b, and the later value wins. An empty map then changes nothing:
// values missing from a poll do not remove their family.
TEST_F(Recorder, NamesThatSanitiseAlikeShareAFamily) {
  Record("d", {{"a.b", std::int64_t{1}}});
  Record("d", {{"a-b", std::int64_t{2}}});
  const auto parsed = Parsed();
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0].series.at(0).value, 2);
  Record("d", {});
  EXPECT_EQ(Parsed().size(), 1u);
}

// The device families keep no records, only their text: it must be what the registry writes for
// gauge families of one series with the same labels and samples.
TEST(DeviceFamilies, TextIsWhatTheRegistryWritesForTheSameFamilies) {
  // A quote, a backslash and a newline, the three characters that the text format escapes in label
  // values.
  const std::string rsu = "4\"1\\7", trainType = "TYPE\nA", subType = "sub";
  DeviceFamilies families(rsu, trainType, subType);
  metrics::Registry registry;
  // Samples whose notation is easy to get wrong: a negative zero, small and large magnitudes, NaN
  // and both infinities.
  const double samples[] = {42,   0.5, -0.0,     1e-7,     0.1, 123456789012.0, 18446744073709551615.0,
                            1e21, NAN, INFINITY, -INFINITY};
  const metricType kinds[] = {metricType::stringType, metricType::boolType, metricType::floatType, metricType::intType};
  int i = 0;
  for (double sample : samples) {
    const std::string name = fmt::format("d_v{}", i);
    const metricType kind = kinds[i % std::size(kinds)];
    // Odd rows carry a text and fall on the bool and int kinds, while the string kind gets an
    // empty one. At this level string_value is written as given, whatever the kind.
    const std::string stringValue = i % 2 ? "t\"e\\x\nt" : "";
    families.Set(families.Add(name, kind), stringValue, sample);
    registry.Register<metrics::Gauge>(name)
        .Add({{"rsu_number", rsu},
              {"string_value", stringValue},
              {"sub_train_type", subType},
              {"train_type", trainType},
              {"value_type", std::string(String(kind))}})
        .Set(sample);
    ++i;
  }
  // Has no counterpart in the registry, so the comparison below would also fail if this family
  // were written.
  families.Add("d_without_series", metricType::intType);
  const std::string text = testing::CollectedText(families);
  std::string written;
  metrics::AppendFamilies(written, registry.Collect());
  EXPECT_EQ(text, written);
  EXPECT_EQ(text.find("d_without_series"), std::string::npos);
  const auto parsed = testing::ParsedExposition(text);
  ASSERT_EQ(parsed.size(), std::size(samples));
  // The second family is d_v1, an odd row, so it carries the text with the escapes.
  EXPECT_EQ(parsed[1].series.at(0).labels.at("string_value"), "t\"e\\x\nt");  // as it was given
}

// A scrape appends the families after what the registry wrote, in a buffer that must grow.
TEST(DeviceFamilies, TextIsAppendedAfterWhatIsThere) {
  DeviceFamilies families("1", "T", "S");
  for (int i = 0; i < 5; ++i) families.Set(families.Add(fmt::format("d_v{}", i), metricType::intType), "", i);
  const std::string text = testing::CollectedText(families);
  // Lengths from nothing to three times the text itself, so that the append meets buffers of very
  // different sizes.
  for (std::size_t before : {std::size_t{0}, std::size_t{1}, text.size() / 2, text.size(), 3 * text.size()}) {
    std::string out(before, 'x');
    // Asks for the spare capacity to be given up, so that the first run has to make the buffer
    // grow and must keep the x characters.
    out.shrink_to_fit();
    for (std::size_t cursor = 0; cursor != DeviceFamilies::kEnd;) cursor = families.AppendTextFrom(out, cursor, 100);
    EXPECT_EQ(out, std::string(before, 'x') + text) << before;
  }
}

// A scrape in pieces writes the same text in runs of any size, skipping families without a
// series, also a run's first.
TEST(DeviceFamilies, RunsOfAnySizeMakeTheWholeText) {
  // Families without a series are added first, last and in between. The long texts make some
  // families larger than the room of 150, so a single family must be allowed to exceed it.
  DeviceFamilies families("1", "T", "S");
  families.Add("d_first_without_series", metricType::intType);
  for (int i = 0; i < 40; ++i) {
    auto* family = families.Add(fmt::format("d_v{}", i), i % 2 ? metricType::intType : metricType::stringType);
    if (i % 7 != 3) families.Set(family, i % 5 ? "" : std::string(300, 's'), i);
  }
  families.Add("d_last_without_series", metricType::intType);
  const std::string whole = testing::CollectedText(families);
  for (std::size_t room : {std::size_t{0}, std::size_t{1}, std::size_t{150}, std::size_t{1000}, whole.size()}) {
    SCOPED_TRACE(room);
    // Text that is there already does not count against the room: only what a run adds is
    // measured, from start.
    std::string text = "before\n";
    int runs = 0;
    for (std::size_t cursor = 0; cursor != DeviceFamilies::kEnd; ++runs) {
      const std::size_t start = text.size();
      cursor = families.AppendTextFrom(text, cursor, room);
      // A run holds at least one family and stops before the room is exceeded, unless by its first.
      ASSERT_GT(text.size(), start);
      if (room > 1000) {
        EXPECT_LE(text.size() - start, room);
      }
    }
    EXPECT_EQ(text, "before\n" + whole);
    if (room == 1) {
      // Of the 40 numbered families, 3, 10, 17, 24, 31 and 38 leave a remainder of 3 when divided
      // by 7 and get no series; 34 remain.
      EXPECT_EQ(runs, 34);  // one family a run
    }
  }
}

// Names are packed into shared blocks; every one stays findable as blocks fill up, also one
// longer than a block.
TEST(DeviceFamilies, EveryNameIsFoundAfterManyAdds) {
  DeviceFamilies families("1", "T", "S");
  std::vector<std::string> names;
  for (int i = 0; i < 2000; ++i) names.push_back(fmt::format("switches_sw{}_ifTable_{}_ifInOctets", i % 7, i));
  // The long name goes into the middle, so ordinary names are added both before and after it.
  names.insert(names.begin() + 1000, std::string(5000, 'x'));
  std::vector<DeviceFamilies::Family*> added;
  const auto kindOf = [](std::size_t i) { return static_cast<metricType>(i % kMetricTypes); };
  // The pointers from Add are kept through some 2000 further adds and compared only afterwards, so
  // a family must stay at its address while the container grows.
  for (std::size_t i = 0; i < names.size(); ++i) added.push_back(families.Add(names[i], kindOf(i)));
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(families.Find(names[i]), added[i]) << names[i].substr(0, 40);
    EXPECT_EQ(DeviceFamilies::Kind(*added[i]), kindOf(i));
  }
  // The beginning of many stored names but not a name itself: Find has to compare the full length.
  EXPECT_EQ(families.Find("switches_sw0"), nullptr);
}

}  // namespace
}  // namespace rw::devicemetrics
