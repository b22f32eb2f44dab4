#pragma once
// The chain-monitoring store: records of the chain-monitoring metrics type, by key. Only its
// start-up and Reset are used by this program.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace rw::chainmonitoring {

enum class MetricType : std::int64_t {
  MetricUnknown = 0,
  MetricGauge = 1,
  MetricRate = 2,
  MetricString = 3,
  MetricState = 4,
  MetricTimestamp = 5,
  MetricHistogram = 6,
  MetricStats = 7,
};

class Identifiable {
 public:
  virtual ~Identifiable() = default;
  virtual std::vector<std::string> GetIdentifier() const = 0;
  virtual MetricType GetMetricType() const = 0;
  virtual std::string GetTitle() const = 0;
};

class Store {
 public:
  using Records = std::map<std::string, std::vector<std::shared_ptr<Identifiable>>>;

  // Anything that needs both maps takes metricsLock before statsLock.
  void Reset();

  Records metrics;
  Records stats;
  std::shared_ptr<std::mutex> metricsLock;
  std::shared_ptr<std::mutex> statsLock;
};

// A store with two new locks and both maps empty.
std::unique_ptr<Store> NewStore();

// The process-wide store, made at program start.
Store& StoreInstance();

// Whether `name` holds a character not allowed in chain-monitoring names: white space or anything
// other than an ASCII letter, a digit, "_", "-" or ".". The same set as the pattern
// (\s|[^a-zA-Z0-9_\-\.])+ matches.
bool HasDisallowedCharacter(std::string_view name) noexcept;
bool IsDisallowedCharacter(char c) noexcept;

}  // namespace rw::chainmonitoring
