/*
 * Compares the bytes the log formatter appends with literal expected text, from a single timestamp
 * or value up to whole lines in each layout, and checks level names. Timestamps are written in
 * local time, so tests that format one hold a Zone for as long as they do so. TZ belongs to the
 * whole process, which is why Zone puts the earlier value back.
 */
#include "logging/format.hpp"
#include "logging/log.hpp"  // CallSite

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace rw::logging {
namespace {

using namespace std::chrono;

// Runs with a fixed local zone, restoring the previous one.
class Zone {
 public:
  explicit Zone(const char* tz) {
    // Copied before setenv, which may invalidate the string that getenv returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~Zone() {
    if (old_.empty()) {
      ::unsetenv("TZ");
    } else {
      ::setenv("TZ", old_.c_str(), 1);
    }
    ::tzset();
  }

 private:
  std::string old_;
};

// 2025-04-25T14:12:32.123Z
const system_clock::time_point kTime = system_clock::from_time_t(1745590352) + milliseconds(123);

std::string Stamp(system_clock::time_point t, bool ms) {
  std::string out;
  AppendTimestamp(out, t, ms);
  return out;
}

TEST(Timestamp, LocalTimeWithZone) {
  {
    Zone zone("UTC0");
    // A zero offset is written as Z. A whole second still gets its three digits, .000, when
    // milliseconds are asked for.
    EXPECT_EQ(Stamp(kTime, true), "2025-04-25T14:12:32.123Z");
    EXPECT_EQ(Stamp(kTime, false), "2025-04-25T14:12:32Z");
    EXPECT_EQ(Stamp(kTime - milliseconds(123), true), "2025-04-25T14:12:32.000Z");
  }
  {
    // Standard time is one hour ahead of UTC and summer time runs from the last Sunday in March to
    // the last in October. 25 April falls inside it, so 14:12 becomes 16:12 with +02:00.
    Zone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(Stamp(kTime, true), "2025-04-25T16:12:32.123+02:00");
  }
  {
    // POSIX counts offsets westward, so +3:30 lies behind UTC: 14:12:32 less 3:30 is 10:42:32, and
    // the stamp shows -03:30.
    Zone zone("NST+3:30");
    EXPECT_EQ(Stamp(kTime, false), "2025-04-25T10:42:32-03:30");
  }
}

TEST(TextValue, BareOrQuoted) {
  struct Case {
    std::string in;
    std::string out;
  };
  // One character outside the plain set, such as a space, colon or equals sign, puts the whole
  // value in quotes. The value with the zero byte passes its length, 7, since the string would
  // otherwise end at that byte.
  const Case cases[] = {
      {"", ""},
      {"plain-A.z/0@^_+", "plain-A.z/0@^_+"},
      {"two words", "\"two words\""},
      {"src/app/main.cpp:75", "\"src/app/main.cpp:75\""},
      {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("nul\0x\x1b\x7f", 7), "\"nul\\x00x\\x1b\\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},  // printable non-ASCII unchanged
      {"bad\xff\xc3", "\"bad\\xff\\xc3\""},                          // invalid UTF-8 byte by byte
      {"\xc2\x85", "\"\\u0085\""},                                   // a C1 control
      {"a=b", "\"a=b\""},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendTextValue(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(Line, LayoutsInTheirKeyOrder) {
  Zone zone("UTC0");
  // The entries below hold pointers to site and error, so both must outlive the table.
  const CallSite site{"rw::app::Run", "src/app/main.cpp:75"};
  const Error error("dial failed: <timeout>");
  struct Case {
    Layout layout;
    Entry entry;
    std::string line;
  };
  const Case cases[] = {
      {Layout::Text,
       {Level::Warning, kTime, "poll failed", &site, &error},
       "time=\"2025-04-25T14:12:32.123Z\" level=warning msg=\"poll failed\" func=\"rw::app::Run\" "
       "file=\"src/app/main.cpp:75\" error=\"dial failed: <timeout>\"\n"},
      {Layout::InitialText,
       {Level::Fatal, kTime, "stop", &site, nullptr},
       "time=\"2025-04-25T14:12:32Z\" level=fatal msg=stop func=\"rw::app::Run\" file=\"src/app/main.cpp:75\"\n"},
      {Layout::Text, {Level::Info, kTime, "", nullptr, nullptr}, "time=\"2025-04-25T14:12:32.123Z\" level=info\n"},
      {Layout::Json,
       {Level::Warning, kTime, "poll failed", &site, &error},
       "{\"@timestamp\":\"2025-04-25T14:12:32.123Z\",\"error\":\"dial failed: \\u003ctimeout\\u003e\","
       "\"file\":\"src/app/main.cpp:75\",\"func\":\"rw::app::Run\",\"level\":\"warning\",\"message\":\"poll "
       "failed\"}\n"},
      {Layout::Json,
       {Level::Debug, kTime, "", nullptr, nullptr},
       "{\"@timestamp\":\"2025-04-25T14:12:32.123Z\",\"level\":\"debug\",\"message\":\"\"}\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendLine(out, c.layout, c.entry);
    EXPECT_EQ(out, c.line);
  }
}

TEST(Levels, NamesAndParsing) {
  EXPECT_EQ(ParseLevel("WARN"), Level::Warning);
  EXPECT_EQ(ParseLevel("Warning"), Level::Warning);
  EXPECT_EQ(ParseLevel("panic"), Level::Panic);
  EXPECT_EQ(ParseLevel("TRACE"), Level::Trace);
  // Case is ignored but the whole name must match: a longer word or a leading space gives no
  // level.
  for (const char* bad : {"", "verbose", "information", "warnings", " info"}) EXPECT_EQ(ParseLevel(bad), std::nullopt);
  EXPECT_EQ(LevelName(Level::Warning), "warning");
}

}  // namespace
}  // namespace rw::logging
