#pragma once
// Readiness conditions: named flags that parts of a service raise and lower, and that the health
// routes read on every request.
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "http/message.hpp"

namespace rw::health {

class ReadinessCondition {
 public:
  explicit ReadinessCondition(std::string name, bool isReady = false) : name_(std::move(name)), isReady_(isReady) {}

  const std::string& Name() const noexcept { return name_; }
  bool GetConditionState() const;
  void SetConditionState(bool ready);

 private:
  std::string name_;
  bool isReady_;
  mutable std::shared_mutex lock_;
};

// By name; an entry may hold a null reference, which every reader skips. Entries are added before
// the router is served; requests only read the map.
class ReadinessConditions : public std::map<std::string, std::shared_ptr<ReadinessCondition>> {
 public:
  // True when every present condition is ready (also when there is none).
  bool AllReady() const;
  // The state of the condition `name`; false when there is no such condition.
  bool GetConditionState(const std::string& name) const;
  // Name to state, one entry per present condition, keyed by the map key.
  std::map<std::string, bool> getState() const;
};

// The request context key type of the health router, so its keys never equal another component's.
struct contextKey {};
http::ContextKey ContextKeyOf(std::string name);

// The conditions that the readiness middleware put into the request, or a new empty set.
std::shared_ptr<const ReadinessConditions> GetReadinessConditionsFromCtx(const http::Request& request);

}  // namespace rw::health
