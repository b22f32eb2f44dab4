/*
 * Looks up and edits header fields and request context entries, both kept in vectors searched from
 * front to back, and fills in the plain-text error answer. The views and pointers that look-ups
 * return refer to the stored entries, so they hold only until those entries change.
 */
#include "http/message.hpp"

#include <algorithm>

#include "core/ascii.hpp"

namespace rw::http {

std::string_view Headers::Get(std::string_view name) const noexcept {
  for (const auto& [n, v] : fields_) {
    if (EqualFoldAscii(n, name)) return v;
  }
  return {};
}

bool Headers::Has(std::string_view name) const noexcept {
  return std::any_of(fields_.begin(), fields_.end(), [&](const auto& f) { return EqualFoldAscii(f.first, name); });
}

std::vector<std::string_view> Headers::Values(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& [n, v] : fields_) {
    if (EqualFoldAscii(n, name)) values.emplace_back(v);
  }
  return values;
}

// The replacement goes to the end of the list: with fields A, B, setting A leaves B, A.
void Headers::Set(std::string_view name, std::string_view value) {
  Remove(name);
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) { fields_.emplace_back(name, value); }

void Headers::Remove(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return EqualFoldAscii(f.first, name); });
}

// Overwrites an existing entry in place, so a key occurs at most once and Value can stop at its
// first match.
void Request::SetValue(ContextKey key, std::any value) {
  for (auto& [k, v] : values_) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  values_.emplace_back(std::move(key), std::move(value));
}

const std::any* Request::Value(const ContextKey& key) const noexcept {
  for (const auto& [k, v] : values_) {
    if (k == key) return &v;
  }
  return nullptr;
}

void WriteError(Response& response, std::string_view text, int status) {
  response.status = status;
  response.headers.Set("Content-Type", "text/plain; charset=utf-8");
  response.headers.Set("X-Content-Type-Options", "nosniff");
  response.body.assign(text);
  response.body.push_back('\n');
}

}  // namespace rw::http
