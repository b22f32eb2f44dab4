#pragma once
// The first YAML document of a file, as a single-document reader takes it. yaml-cpp's Load keeps
// the first document and says nothing of the rest; editors and generators leave a trailing "---"
// with a comment, so later documents are never an error, only worth one warning.
#include <yaml-cpp/yaml.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace rw::config {

struct YamlDocument {
  YAML::Node root;  // null for an empty text
  // More documents follow the first; they are not read.
  bool laterDocuments = false;
  // Their syntax error, when they do not even parse.
  std::optional<Error> laterError;
};

// Fails only on a syntax error in the first document, with yaml-cpp's exception (its mark and
// message), which each file's loader words in its own way.
std::expected<YamlDocument, YAML::Exception> LoadFirstDocument(const std::string& text);

// The one warning, naming `file`, that later documents were left unread; nothing without them.
void WarnAboutLaterDocuments(const YamlDocument& document, std::string_view file);

}  // namespace rw::config
