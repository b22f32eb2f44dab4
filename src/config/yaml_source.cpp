/*
 * Builds a configuration tree from the first document of a YAML text; further documents only cause
 * a warning. ParseYaml checks the top level, then Convert copies the nodes recursively, taking
 * mappings through one YamlReader so that all aliases draw on the same budget. The first problem
 * ends the conversion, and no partial tree is returned.
 */
#include "config/detail/yaml_source.hpp"

#include <fmt/format.h>

#include "config/yaml_document.hpp"
#include "config/yaml_reader.hpp"

namespace rw::config {
namespace {

// Bounds the recursion on hostile input; real configuration files are a handful of levels deep.
constexpr int kMaxDepth = 64;

Error ProblemError(const YamlProblem& problem) {
  return Error(fmt::format("yaml: line {}: {}", problem.line, problem.text));
}

Result<Node> Convert(YamlReader& reader, const YAML::Node& in, int depth) {
  if (depth > kMaxDepth) {
    return Fail(Error(fmt::format("yaml: line {}: nesting deeper than {} levels", YamlReader::LineOf(in), kMaxDepth)));
  }
  switch (in.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
      return Node{};
    case YAML::NodeType::Scalar:
      // The "?" tag marks an unquoted scalar, so 30 is stored as plain and "30" is not.
      return Node::Text(in.Scalar(), in.Tag() == "?");
    case YAML::NodeType::Sequence: {
      Node out = Node::List();
      // A refused charge has left a problem behind, so front() has an element.
      if (!reader.Charge(in, in.size())) return Fail(ProblemError(reader.Problems().front()));
      for (const YAML::Node& element : in) {
        Result<Node> converted = Convert(reader, element, depth + 1);
        if (!converted) return converted;
        out.children.push_back(std::move(*converted));
      }
      return out;
    }
    case YAML::NodeType::Map: {
      Node out = Node::Map();
      std::vector<YamlEntry> entries = reader.Entries(in);
      // Entries drops faulty keys and still returns the rest, so without this check they would
      // vanish unnoticed.
      if (!reader.Problems().empty()) return Fail(ProblemError(reader.Problems().front()));
      for (YamlEntry& entry : entries) {
        Result<Node> value = Convert(reader, entry.value, depth + 1);
        if (!value) return value;
        value->key = std::move(entry.name);
        out.children.push_back(std::move(*value));
      }
      return out;
    }
  }
  return Node{};
}

}  // namespace

Result<Node> ParseYaml(const std::string& text, std::string_view file) {
  auto document = LoadFirstDocument(text);
  if (!document) return Fail(Error(document.error().what()));
  WarnAboutLaterDocuments(*document, file);
  const YAML::Node& root = document->root;
  // A null root would replace everything below it in Merge, whereas an empty map changes nothing.
  if (root.IsNull()) return Node::Map();
  if (!root.IsMap()) {
    return Fail(Error(fmt::format("yaml: line {}: the top level must be a mapping", YamlReader::LineOf(root))));
  }
  YamlReader reader(text.size());
  // yaml-cpp may throw while nodes are read; callers get that as a failed Result.
  try {
    return Convert(reader, root, 0);
  } catch (const YAML::Exception& e) {
    return Fail(Error(e.what()));
  }
}

}  // namespace rw::config
