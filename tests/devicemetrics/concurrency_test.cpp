// Pollers record while scrapes read: every scrape must be whole lines of whole families.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "devicemetrics/service.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "metrics/exposition.hpp"
#include "support/parsed_exposition.hpp"
#include "support/promtool.hpp"
#include "support/raw_http.hpp"
#include "support/scrape_text.hpp"
#include "support/skip.hpp"

namespace rw::devicemetrics {
namespace {

// True when the text is a run of "# TYPE NAME gauge" lines each followed by one series of NAME.
bool WellFormed(const std::string& text, std::string& why) {
  // Reads two lines at a time, so a header that is the last line, without its series, fails too.
  // On failure the reason is left in why; on success why is not touched.
  std::istringstream in(text);
  std::string header, series;
  while (std::getline(in, header)) {
    if (header.rfind("# TYPE ", 0) != 0 || !std::getline(in, series)) {
      why = "bad header: " + header;
      return false;
    }
    // Cuts the 7 characters of "# TYPE " from the front and the 6 of " gauge" from the back: "#
    // TYPE d_v gauge" has 16 characters, which leaves 3, "d_v".
    std::string name = header.substr(7, header.size() - 7 - 6);
    // The series must carry the name from its own header, so a header followed by another family's
    // series is caught. The number 1 is the first argument both tests give to DeviceFamilies.
    if (series.rfind(name + "{rsu_number=\"1\",string_value=\"", 0) != 0 || series.find("\"} ") == std::string::npos) {
      why = "bad series for " + name + ": " + series;
      return false;
    }
  }
  return true;
}

// Eight pollers write 50 values each under their own device name, so they compete for the shared
// families but never for the same one.
TEST(Concurrency, ScrapesNeverSeeTornFamilies) {
  auto families = std::make_shared<DeviceFamilies>("1", "T", "S");
  Service service(families);
  constexpr int kPollers = 8;
  std::atomic<bool> stop{false};
  // The pollers start once the scraper runs: on a busy machine they could otherwise finish first.
  std::atomic<bool> scraping{false};
  std::vector<std::jthread> pollers;
  for (int p = 0; p < kPollers; ++p) {
    pollers.emplace_back([&, p] {
      while (!scraping) std::this_thread::yield();
      for (int round = 0; round < 200; ++round) {
        ValueMap values;
        for (int v = 0; v < 50; ++v) {
          // Odd values are numbers that only change their sample. Even ones are texts that change
          // each round, from s0 to s1 and on, so their series is replaced while the scraper reads.
          values.emplace(fmt::format("v{}", v), v % 2 ? Value(std::uint64_t(round)) : Value(fmt::format("s{}", round)));
        }
        service.RecordUnknownTypes(fmt::format("switches_sw{}", p), values, std::chrono::system_clock::now());
      }
    });
  }
  int scrapes = 0;
  std::string why;
  // An ASSERT in here ends only this thread's function. The flag is set before the first check, so
  // the pollers are released even when that check fails.
  std::jthread scraper([&] {
    while (!stop) {
      scraping = true;
      const std::string text = testing::CollectedText(*families);
      ASSERT_TRUE(WellFormed(text, why)) << why;
      for (const auto& family : testing::ParsedExposition(text)) ASSERT_EQ(family.series.size(), 1u) << family.name;
      ++scrapes;
    }
  });
  // The pollers are joined before stop is set, so scraping goes on for as long as they record. The
  // counter and why are plain variables, which the main thread reads only after the scraper is
  // joined.
  pollers.clear();  // joins
  stop = true;
  scraper.join();
  EXPECT_GT(scrapes, 0);
  EXPECT_EQ(testing::ParsedExposition(testing::CollectedText(*families)).size(), std::size_t{kPollers * 50});
}

// A scrape in small pieces while pollers keep adding families: every family at most once, so the
// scraper accepts the text.
TEST(Concurrency, ScrapesInPiecesWhileFamiliesAreAddedThatPromtoolReads) {
  auto families = std::make_shared<DeviceFamilies>("1", "T", "S");
  Service service(families);
  // Stays empty: WellFormed accepts no "# HELP" lines, so the body may hold only device families.
  metrics::Registry registry;
  http::Router router;
  ASSERT_TRUE(router.HandleAll(
      "/metrics", metrics::StreamingHandlerFor([&] { return metrics::GatherPieces(registry, {families}); }, 512)));
  http::Server server("127.0.0.1", 0, router.AsHandler());
  auto serving = std::async(std::launch::async, [&] { return server.ListenAndServe(); });
  // Port 0 lets the system pick a free port, and this call tells which one it is.
  const int port = server.WaitListening(std::chrono::seconds(5));
  ASSERT_GT(port, 0);

  std::atomic<bool> stop{false};
  // Each round adds five families with new names and updates the one called "again", so the set
  // grows between the pieces of a scrape while one family keeps changing.
  std::jthread poller([&] {
    for (int round = 0; round < 3000 && !stop; ++round) {
      ValueMap values;
      for (int v = 0; v < 5; ++v) values.emplace(fmt::format("r{}_v{}", round, v), Value(std::uint64_t(v)));
      values.emplace("again", Value(std::uint64_t(round)));
      service.RecordUnknownTypes("switches_sw1", values, std::chrono::system_clock::now());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<std::string> bodies;
  for (int scrape = 0; scrape < 10; ++scrape) {
    rw::testing::RawConnection c(port);
    c.Send("GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n");
    const auto r = c.ReadResponse();
    ASSERT_TRUE(r);
    bodies.push_back(r->substr(r->find("\r\n\r\n") + 4));
  }
  stop = true;
  poller.join();
  (void)server.Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  serving.wait();

  for (const std::string& body : bodies) {
    std::string why;
    ASSERT_TRUE(WellFormed(body, why)) << why;
    // Whole header lines are compared. They differ only in the family name, so a repeated line
    // means a family written twice.
    std::set<std::string> names;
    std::istringstream lines(body);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("# TYPE ")) {
        ASSERT_TRUE(names.insert(line).second) << "twice: " << line;
      }
    }
  }
  const auto check = rw::testing::PromtoolCheck(bodies.back());
  RW_REQUIRE(check.ran, "promtool is not installed");
  EXPECT_TRUE(check.parsed) << check.output;
  EXPECT_EQ(check.problems, "");
}

}  // namespace
}  // namespace rw::devicemetrics
