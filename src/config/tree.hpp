#pragma once
// The merged configuration: a tree of maps whose leaves are scalars or lists. Every source (YAML
// files, environment) becomes such a tree, and the layers are merged over each other in order.
#include <string>
#include <string_view>
#include <vector>

namespace rw::config {

struct Node {
  enum class Kind { Null, Scalar, Map, List };

  Kind kind = Kind::Null;
  // Scalar: its text. `plain` marks an unquoted YAML scalar, whose type (integer, boolean, ...)
  // YAML's rules decide; quoted YAML texts and environment values are always texts.
  std::string text;
  bool plain = false;
  // Map: children with their keys in `key`, in source order, keys unique. List: elements.
  std::vector<Node> children;
  std::string key;

  static Node Map() { return Of(Kind::Map); }
  static Node List() { return Of(Kind::List); }
  static Node Text(std::string value, bool plain = false) {
    Node n = Of(Kind::Scalar);
    n.text = std::move(value);
    n.plain = plain;
    return n;
  }
  static Node Of(Kind k) {
    Node n;
    n.kind = k;
    return n;
  }

  bool IsNull() const noexcept { return kind == Kind::Null; }
  bool IsMap() const noexcept { return kind == Kind::Map; }

  // Map lookup by exact key; nullptr when absent or not a map.
  const Node* Find(std::string_view name) const noexcept;
  // Exact key first; otherwise the first key equal to `name` without regard to ASCII letter case.
  const Node* FindFolded(std::string_view name) const noexcept;
  // The child under `name`, created as null when absent. Only on maps.
  Node& Child(std::string_view name);
};

// Merges `layer` over `tree`: maps merge key by key, recursively; in every other case the layer's
// value replaces the tree's whole (lists included).
void Merge(Node& tree, Node layer);

// Sets the leaf at the dotted `path` (split at `delimiter`) to `value`, creating maps on the way
// and replacing whatever was not a map.
void SetPath(Node& tree, std::string_view path, char delimiter, Node value);

// "kind" names for messages: "null", "scalar", "map", "list".
std::string_view KindName(Node::Kind kind) noexcept;

}  // namespace rw::config
