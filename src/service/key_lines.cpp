/*
 * Grows and searches the tree of key lines: Add makes one child at a time, while Find and LineOf
 * walk down a path and create nothing.
 */
#include "service/key_lines.hpp"

namespace rw::service {

// The reference stays valid while more keys are added, since map nodes do not move; the decoder
// keeps pointers to them.
KeyLines& KeyLines::Add(std::string_view key, int keyLine) {
  auto it = keys.find(key);
  if (it == keys.end()) it = keys.emplace(std::string(key), KeyLines{keyLine, {}}).first;
  return it->second;
}

const KeyLines* KeyLines::Find(std::initializer_list<std::string_view> path) const {
  const KeyLines* node = this;
  for (std::string_view key : path) {
    auto it = node->keys.find(key);
    if (it == node->keys.end()) return nullptr;
    node = &it->second;
  }
  return node;
}

int KeyLines::LineOf(std::initializer_list<std::string_view> path) const {
  const KeyLines* node = this;
  int line = this->line;
  for (std::string_view key : path) {
    auto it = node->keys.find(key);
    if (it == node->keys.end()) break;
    node = &it->second;
    if (node->line != 0) line = node->line;
  }
  return line;
}

}  // namespace rw::service
