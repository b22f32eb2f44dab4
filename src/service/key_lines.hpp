#pragma once
// Where each key of a YAML document stands, as a tree that mirrors the document: mapping entries
// by key, list elements by their index ("0", "1", ...). The fleet loader fills one on request, so
// that an operator tool can point at the line of whatever it finds; the service asks for none.
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

namespace rw::service {

struct KeyLines {
  int line = 0;  // 1-based line of the key (of the element, in a list); 0: not known
  std::map<std::string, KeyLines, std::less<>> keys;

  // The entry `key`, recorded at `line`; a key seen again keeps its first line.
  KeyLines& Add(std::string_view key, int keyLine);
  // The node at `path` below this one, or nullptr.
  const KeyLines* Find(std::initializer_list<std::string_view> path) const;
  // The line of the deepest node along `path` that exists: a key missing from the file points at
  // the mapping that lacks it.
  int LineOf(std::initializer_list<std::string_view> path) const;
};

}  // namespace rw::service
