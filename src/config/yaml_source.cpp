#include "config/yaml_source.hpp"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <string>
#include <unordered_map>

#include "config/yaml_document.hpp"
#include "config/yaml_size.hpp"

namespace rw::config {
namespace {

// Bounds the recursion on hostile input; real configuration files are a handful of levels deep.
constexpr int kMaxDepth = 64;
// Bounds the copy of a document whose aliases multiply it; a real file holds a few dozen nodes.
constexpr std::size_t kMaxNodes = 100000;

int LineOf(const YAML::Node& node) { return node.Mark().line + 1; }

Result<Node> Convert(const YAML::Node& in, int depth) {
  if (depth > kMaxDepth)
    return Fail(Error(fmt::format("yaml: line {}: nesting deeper than {} levels", LineOf(in), kMaxDepth)));
  switch (in.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
      return Node{};
    case YAML::NodeType::Scalar:
      return Node::Text(in.Scalar(), in.Tag() == "?");
    case YAML::NodeType::Sequence: {
      Node out = Node::List();
      for (const YAML::Node& element : in) {
        Result<Node> converted = Convert(element, depth + 1);
        if (!converted) return converted;
        out.children.push_back(std::move(*converted));
      }
      return out;
    }
    case YAML::NodeType::Map: {
      Node out = Node::Map();
      std::unordered_map<std::string, int> seenAt;
      for (const auto& entry : in) {
        const YAML::Node& key = entry.first;
        if (!key.IsScalar() && !key.IsNull()) {
          return Fail(Error(fmt::format("yaml: line {}: a mapping key must be a scalar", LineOf(key))));
        }
        const std::string name = key.IsScalar() ? key.Scalar() : std::string();
        auto [it, fresh] = seenAt.emplace(name, LineOf(key));
        if (!fresh) {
          return Fail(Error(fmt::format("yaml: line {}: mapping key \"{}\" already defined at line {}", LineOf(key),
                                        name, it->second)));
        }
        Result<Node> value = Convert(entry.second, depth + 1);
        if (!value) return value;
        value->key = name;
        out.children.push_back(std::move(*value));
      }
      return out;
    }
  }
  return Node{};
}

}  // namespace

Result<Node> ParseYaml(std::string_view text) {
  YamlDocuments documents;
  try {
    documents = ReadDocuments(std::string(text));
  } catch (const YAML::Exception& e) {
    return Fail(Error(e.what()));
  }
  if (documents.count == 0) return Node::Map();
  if (documents.count > 1) {
    return Fail(Error(fmt::format("yaml: line {}: expected one document, found {}", documents.secondAt.line + 1,
                                  documents.CountText())));
  }
  const YAML::Node& root = documents.first;
  if (root.IsNull()) return Node::Map();
  if (!root.IsMap()) return Fail(Error(fmt::format("yaml: line {}: the top level must be a mapping", LineOf(root))));
  if (const std::optional<std::string> problem = ExpansionProblem(root, kMaxNodes)) {
    return Fail(Error("yaml: " + *problem));
  }
  try {
    return Convert(root, 0);
  } catch (const YAML::Exception& e) {
    return Fail(Error(e.what()));
  }
}

}  // namespace rw::config
