/*
 * Holds named readiness flags, each behind its own lock, and finds the set of them in a request's
 * context. Walking the set locks one condition at a time, so a result may mix states from slightly
 * different moments.
 */
#include "health/readiness.hpp"

#include <mutex>

namespace rw::health {

bool ReadinessCondition::GetConditionState() const {
  std::shared_lock lock(lock_);
  return isReady_;
}

void ReadinessCondition::SetConditionState(bool ready) {
  std::unique_lock lock(lock_);
  isReady_ = ready;
}

bool ReadinessConditions::AllReady() const {
  for (const auto& [name, condition] : *this) {
    // Null entries are skipped and an empty set counts as ready, whereas GetConditionState answers
    // false for a null or unknown name.
    if (condition && !condition->GetConditionState()) return false;
  }
  return true;
}

bool ReadinessConditions::GetConditionState(const std::string& name) const {
  const auto it = find(name);
  return it != end() && it->second && it->second->GetConditionState();
}

std::map<std::string, bool> ReadinessConditions::getState() const {
  std::map<std::string, bool> state;
  for (const auto& [name, condition] : *this) {
    if (condition) state.emplace(name, condition->GetConditionState());
  }
  return state;
}

http::ContextKey ContextKeyOf(std::string name) { return http::ContextKey{typeid(contextKey), std::move(name)}; }

std::shared_ptr<const ReadinessConditions> GetReadinessConditionsFromCtx(const http::Request& request) {
  static const http::ContextKey key = ContextKeyOf("readinessConditions");
  if (const std::any* value = request.Value(key)) {
    // std::any_cast matches the exact type: a shared_ptr to non-const ReadinessConditions would
    // not be found.
    if (const auto* conditions = std::any_cast<std::shared_ptr<const ReadinessConditions>>(value)) {
      if (*conditions) return *conditions;
    }
  }
  // Callers dereference the result unchecked, so an empty set stands in for null.
  return std::make_shared<const ReadinessConditions>();
}

}  // namespace rw::health
