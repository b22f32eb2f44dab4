// The poll statistics families: what a fetch records, how the series read on /metrics, and that
// the real scraper's checker takes them.
#include "devicemetrics/poll_statistics.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/parsed_exposition.hpp"
#include "support/promtool.hpp"
#include "support/skip.hpp"

namespace rw::devicemetrics {
namespace {

using namespace std::chrono_literals;

// 2025-04-25T14:12:32.25Z
const std::chrono::system_clock::time_point kNoon{1745590352250ms};

// AppendText adds to what the string holds, so it starts from an empty one.
std::string Text(const PollStatistics& statistics) {
  std::string out;
  statistics.AppendText(out);
  return out;
}

// The identity labels alone produce no text, not even the HELP and TYPE lines.
TEST(PollStatistics, WithoutFetchersNothingIsExposed) {
  PollStatistics statistics("417", "TYPEA", "");
  EXPECT_EQ(Text(statistics), "");
}

TEST(PollStatistics, TheFamiliesAsTheyReadOnTheEndpoint) {
  PollStatistics statistics("417", "TYPEA", "");
  statistics.AddDevice("switches_A", "10.0.0.11:161");
  // The reference is still used after the next Add, so adding a fetcher must not move those added
  // before.
  PollStatistics::FetcherSeries& getter = statistics.Add("switches_A", "getter");
  PollStatistics::FetcherSeries& walker = statistics.Add("switches_A", "walker:ifTable");
  // 12500us is exposed as 0.0125 seconds, and kNoon's 1745590352250 ms as 1745590352.25.
  getter.Succeeded(12500us, kNoon);
  // The walker's second failure overwrites the duration of the first, so 0.002 is expected and not
  // 0.5. NotRun counts its reason but brings no duration, which leaves 0.002 in place.
  walker.Failed(500ms, PollFailure::Timeout);
  walker.Failed(2ms, PollFailure::Refused);
  walker.NotRun(PollFailure::NameResolution);
  // Labels are written in alphabetical order, so device and fetcher come before these and reason
  // goes between the two parts. This part closes the braces and ends in a blank, ready for the
  // sample; the other two end in a comma.
  const std::string identity = R"(rsu_number="417",sub_train_type="",train_type="TYPEA"} )";
  const std::string getterLabels = R"({device="switches_A",fetcher="getter",)";
  const std::string walkerLabels = R"({device="switches_A",fetcher="walker:ifTable",)";
  std::string expected =
      "# HELP railwarden_poll_duration_seconds Duration of the last fetch of each fetcher of each device (the "
      "getter's GET requests or one table walk), successful or not.\n"
      "# TYPE railwarden_poll_duration_seconds gauge\n"
      "railwarden_poll_duration_seconds" +
      getterLabels + identity + "0.0125\n" + "railwarden_poll_duration_seconds" + walkerLabels + identity +
      "0.002\n"
      "# HELP railwarden_poll_last_success_timestamp_seconds Time of the last successful fetch of each fetcher of "
      "each device, in seconds since the Unix epoch; 0 until its first success.\n"
      "# TYPE railwarden_poll_last_success_timestamp_seconds gauge\n"
      "railwarden_poll_last_success_timestamp_seconds" +
      getterLabels + identity + "1745590352.25\n" + "railwarden_poll_last_success_timestamp_seconds" + walkerLabels +
      identity +
      "0\n"
      "# HELP railwarden_poll_failures_total Failed fetches of each fetcher of each device, by reason: timeout, "
      "refused, authentication, decode, name_resolution, other. A device that cannot be connected counts a "
      "failure for each of its fetchers.\n"
      "# TYPE railwarden_poll_failures_total counter\n";
  // The number is the count expected for the three reasons the walker met: 0 for the getter, which
  // never failed, and 1 for the walker.
  const std::pair<std::string, int> counts[] = {{getterLabels, 0}, {walkerLabels, 1}};
  for (const auto& [labels, failed] : counts) {
    // All six reasons are written for both fetchers, in this order, also those still at 0. A
    // counter thus exists before its first failure.
    for (std::string_view reason : {"timeout", "refused", "authentication", "decode", "name_resolution", "other"}) {
      const bool seen = reason == "timeout" || reason == "refused" || reason == "name_resolution";
      expected += "railwarden_poll_failures_total" + labels + "reason=\"" + std::string(reason) + "\"," + identity +
                  (seen ? std::to_string(failed) : "0") + "\n";
    }
  }
  // Here address sorts before device, so the line cannot be built from the label strings above.
  expected +=
      "# HELP railwarden_device_info The address each device is polled at (HOST:PORT); the value is 1.\n"
      "# TYPE railwarden_device_info gauge\n"
      "railwarden_device_info{address=\"10.0.0.11:161\",device=\"switches_A\"," +
      identity + "1\n";
  EXPECT_EQ(Text(statistics), expected);
  // In pieces of the smallest room: one fetcher's lines of one family each, nothing written twice.
  std::string pieces;
  int calls = 0;
  // The cursor that one call returns is where the next one starts, and kEnd ends the loop. With
  // room for a single byte a call still writes one unit, so the walk always moves on: 3 families x
  // 2 fetchers + 1 device = 7 calls.
  for (std::size_t cursor = 0; cursor != metrics::Collectable::kEnd; ++calls) {
    cursor = statistics.AppendTextFrom(pieces, cursor, 1);
  }
  EXPECT_EQ(calls, 7) << "three families of two fetchers, one of one device";
  EXPECT_EQ(pieces, expected);
}

// The durations run 3, 0.04, 5 and stay at 5 because NotRun does not touch them. The success in
// the middle resets no count: Authentication goes from 1 to 2 across it, and the later failures
// leave its timestamp alone.
TEST(PollStatistics, ASuccessKeepsTheFailureCountsAndAFailureTheLastSuccess) {
  PollStatistics statistics("1", "T", "S");
  PollStatistics::FetcherSeries& series = statistics.Add("CCU_main", "getter");
  series.Failed(3s, PollFailure::Authentication);
  series.Succeeded(40ms, kNoon);
  series.Failed(5s, PollFailure::Authentication);
  series.NotRun(PollFailure::Other);
  EXPECT_EQ(series.DurationSeconds(), 5.0) << "the last fetch's, failed or not";
  EXPECT_EQ(series.LastSuccessSeconds(), 1745590352.25);
  EXPECT_EQ(series.Failures(PollFailure::Authentication), 2u);
  EXPECT_EQ(series.Failures(PollFailure::Other), 1u);
  EXPECT_EQ(series.Failures(PollFailure::Timeout), 0u);
}

// Two steps apply to a label value: invalid UTF-8 becomes U+FFFD, and quotes, backslashes and
// newlines are escaped.
TEST(PollStatistics, LabelValuesAreEscapedAndMadeValid) {
  PollStatistics statistics("4\"17", "TYPE\\A", "new\nline");
  statistics.Add("switches_\xff", "walker:a\"b");
  statistics.AddDevice("switches_\xff", "host\"name:161");
  const std::string text = Text(statistics);
  // The replacement bytes stand in an ordinary literal of their own because a raw string would
  // keep \xEF as four characters.
  EXPECT_NE(text.find(R"(railwarden_device_info{address="host\"name:161",device="switches_)"
                      "\xEF\xBF\xBD"
                      R"(",rsu_number="4\"17",)"),
            std::string::npos)
      << text;
  // Nothing was recorded for this fetcher, so its sample is 0. The \n in the raw string is a
  // backslash and an n, as the text format writes a newline.
  EXPECT_NE(
      text.find(R"({device="switches_)"
                "\xEF\xBF\xBD"
                R"(",fetcher="walker:a\"b",rsu_number="4\"17",sub_train_type="new\nline",train_type="TYPE\\A"} 0)"),
      std::string::npos)
      << text;
  // A scraper reads back the values as they were given, made valid.
  const auto parsed = testing::ParsedExposition(text);
  // Three families for the fetcher and one for the device address.
  ASSERT_EQ(parsed.size(), 4u) << text;
  for (const auto& family : parsed) {
    ASSERT_EQ(family.series.empty(), false) << family.name;
    const auto& labels = family.series.front().labels;
    EXPECT_EQ(labels.at("rsu_number"), "4\"17");
    EXPECT_EQ(labels.at("train_type"), "TYPE\\A");
    EXPECT_EQ(labels.at("sub_train_type"), "new\nline");
    EXPECT_EQ(labels.at("device"), "switches_\xEF\xBF\xBD");
  }
  // The indexes follow the order of the output: poll duration comes first and device info last.
  EXPECT_EQ(parsed[0].series.front().labels.at("fetcher"), "walker:a\"b");
  EXPECT_EQ(parsed[3].series.front().labels.at("address"), "host\"name:161");
}

// One fetcher has only succeeded and the other only failed, so the checker sees a timestamp of 0
// beside a real one, and counters at 0 and at 1.
TEST(PollStatistics, PromtoolAcceptsTheFamilies) {
  PollStatistics statistics("417", "TYPEA", "TYPEA-1");
  statistics.Add("switches_A", "getter").Succeeded(1ms, kNoon);
  statistics.Add("CCU_main", "walker:ifTable").Failed(1s, PollFailure::Decode);
  statistics.AddDevice("CCU_main", "10.0.0.1:161");
  const auto check = testing::PromtoolCheck(Text(statistics));
  RW_REQUIRE(check.ran, "promtool is not installed");
  EXPECT_TRUE(check.parsed) << check.output;
  EXPECT_EQ(check.output, "") << "not even a lint note";
}

// Pollers record while scrapes read, without a lock between them (run under TSan too).
TEST(PollStatistics, RecordingWhileScraping) {
  PollStatistics statistics("417", "TYPEA", "");
  // Added before the thread starts, so the fetcher is there from the first scrape on and the
  // search below holds even while its counts are 0.
  PollStatistics::FetcherSeries& series = statistics.Add("switches_A", "getter");
  constexpr int kFetches = 20000;
  std::thread poller([&] {
    for (int i = 0; i < kFetches; ++i) series.Failed(1ms, PollFailure::Timeout);
  });
  for (int i = 0; i < 50; ++i) EXPECT_NE(Text(statistics).find("railwarden_poll_failures_total"), std::string::npos);
  poller.join();
  // Read after the join, so every increment must have arrived: a scrape may not make the poller
  // lose one.
  EXPECT_EQ(series.Failures(PollFailure::Timeout), static_cast<std::uint64_t>(kFetches));
}

}  // namespace
}  // namespace rw::devicemetrics
