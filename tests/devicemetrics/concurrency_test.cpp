// Pollers record while scrapes read: every scrape must be whole lines of whole families.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "devicemetrics/service.hpp"

namespace rw::devicemetrics {
namespace {

// True when the text is a run of "# TYPE NAME gauge" lines each followed by one series of NAME.
bool WellFormed(const std::string& text, std::string& why) {
  std::istringstream in(text);
  std::string header, series;
  while (std::getline(in, header)) {
    if (header.rfind("# TYPE ", 0) != 0 || !std::getline(in, series)) {
      why = "bad header: " + header;
      return false;
    }
    std::string name = header.substr(7, header.size() - 7 - 6);
    if (series.rfind(name + "{rsu_number=\"1\",string_value=\"", 0) != 0 || series.find("\"} ") == std::string::npos) {
      why = "bad series for " + name + ": " + series;
      return false;
    }
  }
  return true;
}

TEST(Concurrency, ScrapesNeverSeeTornFamilies) {
  auto families = std::make_shared<DeviceFamilies>("1", "T", "S");
  Service service(families);
  constexpr int kPollers = 8;
  std::atomic<bool> stop{false};
  std::vector<std::jthread> pollers;
  for (int p = 0; p < kPollers; ++p) {
    pollers.emplace_back([&, p] {
      for (int round = 0; round < 200; ++round) {
        ValueMap values;
        for (int v = 0; v < 50; ++v) {
          values.emplace(fmt::format("v{}", v), v % 2 ? Value(std::uint64_t(round)) : Value(fmt::format("s{}", round)));
        }
        service.RecordUnknownTypes(fmt::format("switches_sw{}", p), values, std::chrono::system_clock::now());
      }
    });
  }
  int scrapes = 0;
  std::string why;
  std::jthread scraper([&] {
    while (!stop) {
      std::string text;
      families->AppendText(text);
      ASSERT_TRUE(WellFormed(text, why)) << why;
      auto collected = families->Collect();
      for (const auto& family : collected) ASSERT_EQ(family.metric.size(), 1u);
      ++scrapes;
    }
  });
  pollers.clear();  // joins
  stop = true;
  scraper.join();
  EXPECT_GT(scrapes, 0);
  EXPECT_EQ(families->Collect().size(), std::size_t{kPollers * 50});
}

}  // namespace
}  // namespace rw::devicemetrics
