/*
 * Looks up, creates and replaces nodes of the configuration tree. Merge and SetPath both go down
 * through Child, which adds a missing key as a null node to be filled in. Both keep a node's own
 * key when they overwrite it, because the parent finds its children by that key.
 */
#include "config/tree.hpp"

#include "core/ascii.hpp"

namespace rw::config {

const Node* Node::Find(std::string_view name) const noexcept {
  if (kind != Kind::Map) return nullptr;
  for (const Node& child : children) {
    if (child.key == name) return &child;
  }
  return nullptr;
}

const Node* Node::FindFolded(std::string_view name) const noexcept {
  if (const Node* exact = Find(name)) return exact;
  if (kind != Kind::Map) return nullptr;
  for (const Node& child : children) {
    if (EqualFoldAscii(child.key, name)) return &child;
  }
  return nullptr;
}

// The reference holds only until another child is added to this node, since the vector may then
// move its elements.
Node& Node::Child(std::string_view name) {
  for (Node& child : children) {
    if (child.key == name) return child;
  }
  Node& added = children.emplace_back();
  added.key = std::string(name);
  return added;
}

void Merge(Node& tree, Node layer) {
  if (tree.kind == Node::Kind::Map && layer.kind == Node::Kind::Map) {
    for (Node& incoming : layer.children) {
      Node& target = tree.Child(incoming.key);  // before `incoming` is moved from
      Merge(target, std::move(incoming));
    }
    return;
  }
  // A null layer lands here too and wipes out the value below it.
  std::string key = std::move(tree.key);
  tree = std::move(layer);
  tree.key = std::move(key);
}

void SetPath(Node& tree, std::string_view path, char delimiter, Node value) {
  Node* at = &tree;
  while (true) {
    // With "a.b" and '.', a scalar at "a" becomes an empty map before "b" is added, so its old
    // value is lost.
    if (at->kind != Node::Kind::Map) {
      std::string key = std::move(at->key);
      *at = Node::Map();
      at->key = std::move(key);
    }
    const std::size_t cut = path.find(delimiter);
    at = &at->Child(path.substr(0, cut));
    if (cut == std::string_view::npos) break;
    path.remove_prefix(cut + 1);
  }
  std::string key = std::move(at->key);
  *at = std::move(value);
  at->key = std::move(key);
}

std::string_view KindName(Node::Kind kind) noexcept {
  switch (kind) {
    case Node::Kind::Null:
      return "null";
    case Node::Kind::Scalar:
      return "scalar";
    case Node::Kind::Map:
      return "map";
    case Node::Kind::List:
      return "list";
  }
  return "unknown";
}

}  // namespace rw::config
