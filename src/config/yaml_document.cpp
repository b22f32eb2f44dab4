#include "config/yaml_document.hpp"

#include <yaml-cpp/eventhandler.h>

#include <sstream>

#include "logging/log.hpp"

namespace rw::config {
namespace {

// Enough to know that more documents follow. The bound also ends the count on texts where
// yaml-cpp's parser reports empty documents without consuming input ("[],x" among them), on which
// LoadAll would collect documents until memory runs out.
constexpr std::size_t kCountedDocuments = 16;

// Counts documents and ignores their content.
class DocumentCounter : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override { ++count; }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}

  std::size_t count = 0;
};

}  // namespace

std::expected<YamlDocument, YAML::Exception> LoadFirstDocument(const std::string& text) {
  YamlDocument document;
  // The first document decides success; a later one that does not parse only makes the warning
  // say so, as a single-document reader never looks that far.
  try {
    document.root = YAML::Load(text);
  } catch (const YAML::Exception& first) {
    return std::unexpected(first);
  }
  std::istringstream input(text);
  YAML::Parser parser(input);
  DocumentCounter counter;
  try {
    while (counter.count < kCountedDocuments && parser.HandleNextDocument(counter)) {
    }
  } catch (const YAML::Exception& later) {
    document.laterError = Error(later.what());
  }
  document.laterDocuments = counter.count > 1 || document.laterError.has_value();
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
