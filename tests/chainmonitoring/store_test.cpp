/*
 * Checks that a new store and a reset one hold nothing, that a reset leaves both locks free, and
 * which characters are refused in names.
 */
#include "chainmonitoring/store.hpp"

#include <gtest/gtest.h>

namespace rw::chainmonitoring {
namespace {

class Record : public Identifiable {
 public:
  std::vector<std::string> GetIdentifier() const override { return {"train", "417"}; }
  MetricType GetMetricType() const override { return MetricType::MetricGauge; }
  std::string GetTitle() const override { return "record"; }
};

TEST(Store, EmptyFromStartAndAfterReset) {
  Store& store = StoreInstance();
  EXPECT_TRUE(store.metrics.empty());
  EXPECT_TRUE(store.stats.empty());

  // Filling happens on a separate store, so the instance checked above stays untouched for other
  // tests in the process.
  auto filled = NewStore();
  filled->metrics["a"].push_back(std::make_shared<Record>());
  filled->stats["b"].push_back(std::make_shared<Record>());
  filled->Reset();
  EXPECT_TRUE(filled->metrics.empty());
  EXPECT_TRUE(filled->stats.empty());
  // Both locks are free again.
  EXPECT_TRUE(filled->metricsLock->try_lock());
  EXPECT_TRUE(filled->statsLock->try_lock());
  // A successful try_lock takes the lock, so each is given back before "filled" is destroyed.
  filled->statsLock->unlock();
  filled->metricsLock->unlock();
}

TEST(Store, NamePatternCharacters) {
  for (char c : std::string(" \t\n\r\f\v/:;,\"'()[]{}*+?!@#$%^&=|\\<>~`")) {
    EXPECT_TRUE(IsDisallowedCharacter(c)) << int(c);
  }
  for (char c : std::string("aZ7_-.")) EXPECT_FALSE(IsDisallowedCharacter(c)) << c;
  // An int counter can go past 0xFF and end the loop; a char would wrap around first.
  for (int c = 0x80; c <= 0xFF; ++c) EXPECT_TRUE(IsDisallowedCharacter(static_cast<char>(c))) << c;  // non-ASCII
  EXPECT_FALSE(HasDisallowedCharacter("switch-1.port_7"));
  EXPECT_TRUE(HasDisallowedCharacter("switch 1"));
  EXPECT_TRUE(HasDisallowedCharacter("zürich"));
  EXPECT_FALSE(HasDisallowedCharacter(""));
}

}  // namespace
}  // namespace rw::chainmonitoring
