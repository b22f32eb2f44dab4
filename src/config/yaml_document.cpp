#include "config/yaml_document.hpp"

#include "logging/log.hpp"

namespace rw::config {

std::expected<YamlDocument, YAML::Exception> LoadFirstDocument(const std::string& text) {
  YamlDocument document;
  // One pass over the whole text in the common case; a later document that does not parse makes
  // LoadAll throw, and then Load tells whether the first one was at fault.
  try {
    std::vector<YAML::Node> all = YAML::LoadAll(text);
    if (!all.empty()) document.root = all.front();
    document.laterDocuments = all.size() > 1;
    return document;
  } catch (const YAML::Exception& later) {
    try {
      document.root = YAML::Load(text);
    } catch (const YAML::Exception& first) {
      return std::unexpected(first);
    }
    document.laterDocuments = true;
    document.laterError = Error(later.what());
  }
  return document;
}

void WarnAboutLaterDocuments(const YamlDocument& document, std::string_view file) {
  if (!document.laterDocuments) return;
  if (document.laterError) {
    LOG_WARN_ERR(*document.laterError, "{}: more than one YAML document; only the first is read", file);
  } else {
    LOG_WARN("{}: more than one YAML document; only the first is read", file);
  }
}

}  // namespace rw::config
